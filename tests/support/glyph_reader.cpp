/*
 * Reads text back from a picture of the screen by matching each character cell against the font.
 * The font table is turned round once into a map from bitmap to code, and readScreenRow packs each
 * cell's pixels into the same form to look it up. readScreenText repeats that for each row from
 * the top.
 */
#include "support/glyph_reader.h"

#include <map>
#include <stdexcept>

#include "machine/font.h"

namespace zimbrook {
namespace {

constexpr int kScreenWidth = 640, kScreenHeight = 350;
constexpr int kTextColumns = 80, kTextRows = 25;

using Bitmap = std::array<uint8_t, kGlyphHeight>;

bool isPrintableAscii(int code) { return code >= 0x20 && code < 0x7F; }

const std::map<Bitmap, uint8_t>& glyphIndex() {
  static const std::map<Bitmap, uint8_t> index = [] {
    std::map<Bitmap, uint8_t> result;
    for (int code = 0; code < 256; ++code) {
      // emplace keeps the first code for a shape, so among lookalikes the lowest code stays unless
      // a printable one follows. A blank glyph below 0x20 gives way to the space this way.
      auto [it, inserted] = result.emplace(kFont8x14[code], static_cast<uint8_t>(code));
      if (!inserted && isPrintableAscii(code) && !isPrintableAscii(it->second)) {
        it->second = static_cast<uint8_t>(code);
      }
    }
    return result;
  }();
  return index;
}

}  // namespace

std::string readScreenRow(std::span<const uint32_t> rgb, uint32_t backgroundRgb, int row) {
  if (rgb.size() != static_cast<size_t>(kScreenWidth) * kScreenHeight) {
    throw std::invalid_argument("readScreenRow: screen must be 640x350 pixels");
  }
  if (row < 0 || row >= kTextRows) throw std::out_of_range("readScreenRow: no such row");
  const auto& index = glyphIndex();
  std::string text;
  for (int column = 0; column < kTextColumns; ++column) {
    Bitmap bitmap{};
    for (int y = 0; y < kGlyphHeight; ++y) {
      const size_t offset = static_cast<size_t>(row * kGlyphHeight + y) * kScreenWidth +
                            static_cast<size_t>(column * kGlyphWidth);
      for (int x = 0; x < kGlyphWidth; ++x) {
        if (rgb[offset + static_cast<size_t>(x)] != backgroundRgb) {
          // The leftmost pixel is the top bit: x = 0 sets 0x80 and x = 7 sets 0x01, as the font's
          // rows must have it to match.
          bitmap[static_cast<size_t>(y)] |= static_cast<uint8_t>(0x80 >> x);
        }
      }
    }
    const auto found = index.find(bitmap);
    text += static_cast<char>(found == index.end() ? 0x00 : found->second);
  }
  // For a row of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
  // goes.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::vector<std::string> readScreenText(std::span<const uint32_t> rgb, uint32_t backgroundRgb) {
  std::vector<std::string> rows;
  rows.reserve(kTextRows);
  for (int row = 0; row < kTextRows; ++row) rows.push_back(readScreenRow(rgb, backgroundRgb, row));
  return rows;
}

}  // namespace zimbrook
