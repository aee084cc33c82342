// The terminal's picture of any screen, and what its painter sends for it.
//
// The cells: each shows one printable character a terminal draws one
// column wide, in colours of the palette. Every cell that is a character
// of the code page shows exactly the pixels of its cell; a cell of one
// colour is a space on it; a cell that is one glyph of the font in two
// attributes is a character; every other cell is the braille of the
// blocks that hold pixels other than its most common attribute, in the
// most common other one. In 24 rows, the text display's 24 at its cursor,
// the graphics display's 25 with one pair sharing a row (see
// checkShortPicture).
//
// The painter: nothing but UTF-8 text and the sequences it composes,
// never a place outside the terminal nor a character past its last
// column; the terminal then shows the picture (its first 24 rows in a
// terminal of 24) centred, with the cursor
// where it was asked for; and a frame that changes nothing sends nothing.
//
// The input: a byte of flags, two of terminal size, the palette (when a
// flag says so), then the screen: in text mode the cells' bytes, repeated
// to fill it; in graphics mode drawing operations.

#include <algorithm>
#include <array>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_character.h"
#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_colours.h"
#include "host/terminal/terminal_painter.h"
#include "machine/cp437.h"
#include "machine/font.h"
#include "machine/video_memory.h"

namespace {

using namespace zimbrook;

// The checks' own loops give no coverage to steer by and are slow to
// trace; the plainest (over fixed arrays only) go unchecked too. Clang
// inlines nothing traced into them, so they keep to plain arrays.
#if defined(__clang__)
#define UNTRACED __attribute__((no_sanitize("coverage")))
#define UNCHECKED __attribute__((no_sanitize("coverage", "address")))
#else
#define UNTRACED
#define UNCHECKED
#endif

constexpr int kWidth = VideoMemory::kWidth, kHeight = VideoMemory::kHeight;
static_assert(kCellColumns == 80 && kCellRows == 25);

// The font as plain arrays, for the untraced checks.
struct Font {
  uint8_t rows[256][kGlyphHeight];
};
const Font& font() {
  static const Font f = [] {
    Font copy;
    for (int code = 0; code < 256; ++code)
      for (int r = 0; r < kGlyphHeight; ++r) copy.rows[code][r] = kFont8x14[code][r];
    return copy;
  }();
  return f;
}

// The fuzz input, read from the front; zeros once it runs out.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int word() {
    const int low = byte();
    return low | byte() << 8;
  }
  std::span<const uint8_t> rest() const {
    return at_ < size_ ? std::span(data_ + at_, size_ - at_) : std::span<const uint8_t>();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// --- Drawing a screen ---------------------------------------------------------

UNCHECKED void setPixel(VideoState& s, int x, int y, uint8_t value) {
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) s.pixels[y * kWidth + x] = value;
}

UNCHECKED void drawBitmap(VideoState& s, int cell, const uint8_t* rows, uint8_t ink,
                          uint8_t paper) {
  const int x0 = cell % kCellColumns * kGlyphWidth, y0 = cell / kCellColumns * kGlyphHeight;
  for (int r = 0; r < kGlyphHeight; ++r)
    for (int b = 0; b < kGlyphWidth; ++b)
      setPixel(s, x0 + b, y0 + r, (rows[r] & (0x80 >> b)) ? ink : paper);
}

UNCHECKED void fillRect(VideoState& s, int x0, int y0, int w, int h, uint8_t value) {
  for (int y = std::max(y0, 0); y < std::min(y0 + h, kHeight); ++y)
    for (int x = std::max(x0, 0); x < std::min(x0 + w, kWidth); ++x)
      s.pixels[y * kWidth + x] = value;
}

// The edge of a circle, or a filled disc (a polka dot).
UNTRACED void circle(VideoState& s, int cx, int cy, int radius, uint8_t value, bool filled) {
  int x = radius, y = 0, error = 1 - radius;
  while (x >= y) {
    for (const auto& [dx, dy] : {std::pair{x, y}, std::pair{y, x}}) {
      if (filled) {
        fillRect(s, cx - dx, cy - dy, 2 * dx + 1, 1, value);
        fillRect(s, cx - dx, cy + dy, 2 * dx + 1, 1, value);
      } else {
        for (const int sx : {-dx, dx})
          for (const int sy : {-dy, dy}) setPixel(s, cx + sx, cy + sy, value);
      }
    }
    ++y;
    if (error < 0) {
      error += 2 * y + 1;
    } else {
      --x;
      error += 2 * (y - x) + 1;
    }
  }
}

// A pattern over the whole screen, each row starting it a little further on.
UNCHECKED void tile(VideoState& s, const uint8_t* pattern, int length) {
  for (int y = 0, start = 0; y < kHeight; ++y, start = (start + 7) % length)
    for (int x = 0, k = start; x < kWidth; ++x, k = k + 1 == length ? 0 : k + 1)
      s.pixels[y * kWidth + x] = pattern[k];
}

void drawGraphics(VideoState& s, Reader& in) {
  std::memset(s.pixels, 0, sizeof s.pixels);
  // Bounded work per input: a few dozen operations, one noise.
  int operations = 0;
  bool noisy = false;
  while (!in.empty() && ++operations <= 32) {
    switch (in.byte() % 8) {
      case 0: {  // a character of the font, as the program prints one
        const int cell = in.word() % (kCellColumns * kCellRows);
        const uint8_t code = in.byte(), colours = in.byte();
        drawBitmap(s, cell, font().rows[code], colours & 15, colours >> 4);
        break;
      }
      case 1: {  // a line of text
        const int row = in.byte() % kCellRows, column = in.byte() % kCellColumns;
        const uint8_t colours = in.byte();
        const int length = in.byte() % 40;
        for (int k = 0; k < length && column + k < kCellColumns; ++k)
          drawBitmap(s, row * kCellColumns + column + k, font().rows[in.byte()], colours & 15,
                     colours >> 4);
        break;
      }
      case 2: {  // one cell of any two attributes
        const int cell = in.word() % (kCellColumns * kCellRows);
        uint8_t rows[kGlyphHeight];
        for (uint8_t& r : rows) r = in.byte();
        const uint8_t colours = in.byte();
        drawBitmap(s, cell, rows, colours & 15, colours >> 4);
        break;
      }
      case 3: {  // one cell's pixels as they are, stray high bits and all
        const int cell = in.word() % (kCellColumns * kCellRows);
        const int x0 = cell % kCellColumns * kGlyphWidth, y0 = cell / kCellColumns * kGlyphHeight;
        for (int p = 0; p < kGlyphWidth * kGlyphHeight && !in.empty(); ++p)
          setPixel(s, x0 + p % kGlyphWidth, y0 + p / kGlyphWidth, in.byte());
        break;
      }
      case 4: {
        const int x = in.byte() * 3 - 64, y = in.byte() * 2 - 64;
        const int w = in.byte() * 2, h = in.byte();
        fillRect(s, x, y, w, h, in.byte());
        break;
      }
      case 5: {
        const int x = in.byte() * 3 - 64, y = in.byte() * 2 - 64, radius = in.byte() * 2;
        circle(s, x, y, radius, in.byte(), false);
        break;
      }
      case 6: {
        const int x = in.byte() * 3 - 64, y = in.byte() * 2 - 64, radius = in.byte() % 24;
        circle(s, x, y, radius, in.byte(), true);
        break;
      }
      case 7: {  // noise over the whole screen
        const int length = 1 + in.byte() % 64;
        uint8_t noise[64];
        for (int k = 0; k < length; ++k) noise[k] = in.byte();
        if (!noisy) tile(s, noise, length);
        noisy = true;
        break;
      }
    }
  }
}

UNTRACED void drawText(VideoState& s, Reader& in) {
  const auto bytes = in.rest();
  for (size_t i = 0; i < sizeof s.text; ++i)
    s.text[i] = bytes.empty() ? (i % 2 ? 0x07 : ' ') : bytes[i % bytes.size()];
}

// --- What the cells must be ---------------------------------------------------

// A character a terminal draws in one column and nothing else: no control,
// format or combining character, no line or paragraph separator.
bool printableCharacter(char32_t cp) {
  static const bool widths = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD) return false;
  if ((cp >= 0x300 && cp <= 0x36F) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF)
    return false;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp & 0xFFFE) == 0xFFFE) return false;
  return !widths || wcwidth(static_cast<wchar_t>(cp)) == 1;
}

bool isBraille(char32_t cp) { return cp >= 0x2800 && cp <= 0x28FF; }

using Bitmap = std::array<uint8_t, kGlyphHeight>;

const std::set<Bitmap>& fontBitmaps() {
  static const std::set<Bitmap> bitmaps(kFont8x14.begin(), kFont8x14.end());
  return bitmaps;
}

// The codes whose glyph is `cp` (two for the space, which NUL shows too),
// -1 past them.
struct Codes {
  int16_t code[3] = {-1, -1, -1};
};
const Codes& codesOf(char32_t cp) {
  static const std::vector<Codes> codes = [] {
    std::vector<Codes> table(0x10000);
    for (int code = 0; code < 256; ++code) {
      const char32_t glyph = cp437ToUnicode(static_cast<uint8_t>(code));
      FUZZ_CHECK(glyph < table.size(), "code %02X shows U+%04X", code,
                 static_cast<unsigned>(glyph));
      int16_t* slot = table[glyph].code;
      while (*slot >= 0) ++slot;
      FUZZ_CHECK(slot < table[glyph].code + 2, "three codes show U+%04X",
                 static_cast<unsigned>(glyph));
      *slot = static_cast<int16_t>(code);
    }
    return table;
  }();
  static const Codes none;
  return cp < codes.size() ? codes[cp] : none;
}

struct CellPixels {
  uint8_t attribute[kGlyphHeight][kGlyphWidth];
  uint32_t colour[kGlyphHeight][kGlyphWidth];
  int counts[16] = {};
};

// Whether `cell` drawn as the glyph of one of its codes gives `pixels`.
UNTRACED bool showsItsPixels(const TerminalCell& cell, const CellPixels& pixels) {
  const Font& f = font();
  for (const int16_t* code = codesOf(cell.glyph).code; *code >= 0; ++code) {
    bool same = true;
    for (int r = 0; r < kGlyphHeight && same; ++r)
      for (int b = 0; b < kGlyphWidth && same; ++b)
        same = pixels.colour[r][b] ==
               ((f.rows[*code][r] & (0x80 >> b)) ? cell.foreground : cell.background);
    if (same) return true;
  }
  return false;
}

// The braille of the pixels other than `background`: 2 columns of 4
// pixels by bands of 3, 4, 3 and 4 rows, dots numbered down each column.
UNTRACED char32_t brailleAround(const CellPixels& pixels, int background) {
  static constexpr int kBandOfRow[kGlyphHeight] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
  static constexpr unsigned kDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  unsigned dots = 0;
  for (int r = 0; r < kGlyphHeight; ++r)
    for (int b = 0; b < kGlyphWidth; ++b)
      if (pixels.attribute[r][b] != background) dots |= kDot[b / 4][kBandOfRow[r]];
  return U'\u2800' + dots;
}

// Whether the braille `cell` is that of its pixels: its background one of
// the most common attributes, its ink one of the most common others.
UNTRACED bool brailleOfItsPixels(const TerminalCell& cell, const CellPixels& pixels,
                                 const uint32_t (&colours)[16]) {
  int most = 0;
  for (const int count : pixels.counts) most = std::max(most, count);
  for (int background = 0; background < 16; ++background) {
    if (pixels.counts[background] != most || colours[background] != cell.background) continue;
    if (brailleAround(pixels, background) != cell.glyph) continue;
    int mostOther = 0;
    for (int a = 0; a < 16; ++a)
      if (a != background) mostOther = std::max(mostOther, pixels.counts[a]);
    for (int ink = 0; ink < 16; ++ink)
      if (ink != background && pixels.counts[ink] == mostOther && colours[ink] == cell.foreground)
        return true;
  }
  return false;
}

// Whether the pixels are one glyph of the font in two attributes.
UNTRACED bool isFontGlyph(const CellPixels& pixels) {
  int first = -1, second = -1;
  for (int a = 0; a < 16; ++a)
    if (pixels.counts[a]) (first < 0 ? first : second) = a;
  if (second < 0 || pixels.counts[first] + pixels.counts[second] != kGlyphWidth * kGlyphHeight)
    return false;
  Bitmap ofFirst{}, ofSecond{};
  for (int r = 0; r < kGlyphHeight; ++r)
    for (int b = 0; b < kGlyphWidth; ++b)
      (pixels.attribute[r][b] == first ? ofFirst : ofSecond)[r] |= static_cast<uint8_t>(0x80 >> b);
  return fontBitmaps().count(ofFirst) || fontBitmaps().count(ofSecond);
}

UNCHECKED void checkCells(const VideoState& state, const CellPicture& cells) {
  uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = egaColour(state.palette[i]);
  const bool graphics = state.mode == VideoMode::Ega640x350;
  const Font& f = font();
  for (int i = 0; i < kCellColumns * kCellRows; ++i) {
    const TerminalCell& cell = cells[i];
    const int row = i / kCellColumns, column = i % kCellColumns;
    FUZZ_CHECK(printableCharacter(cell.glyph), "cell %d,%d shows U+%04X", row, column,
               static_cast<unsigned>(cell.glyph));
    std::string text;
    appendUtf8(text, cell.glyph);
    char32_t back = 0;
    FUZZ_CHECK(utf8Character(text, back) == text.size() && back == cell.glyph,
               "cell %d,%d is not one UTF-8 character", row, column);
    bool foregroundKnown = false, backgroundKnown = false;
    for (const uint32_t colour : colours) {
      foregroundKnown = foregroundKnown || colour == cell.foreground;
      backgroundKnown = backgroundKnown || colour == cell.background;
    }
    FUZZ_CHECK(foregroundKnown && backgroundKnown,
               "cell %d,%d in colours %06X on %06X, not the palette's", row, column,
               cell.foreground, cell.background);

    CellPixels pixels;
    for (int r = 0; r < kGlyphHeight; ++r) {
      for (int b = 0; b < kGlyphWidth; ++b) {
        const int x = column * kGlyphWidth + b, y = row * kGlyphHeight + r;
        if (graphics) {
          // As the adapter shows them: the attribute in the low four bits.
          pixels.attribute[r][b] = state.pixels[y * kWidth + x] & 15;
          pixels.colour[r][b] = colours[pixels.attribute[r][b]];
          ++pixels.counts[pixels.attribute[r][b]];
        } else {
          const uint8_t code = state.text[2 * i], attribute = state.text[2 * i + 1];
          pixels.colour[r][b] =
              (f.rows[code][r] & (0x80 >> b)) ? colours[attribute & 15] : colours[attribute >> 4];
        }
      }
    }
    if (!graphics) {
      FUZZ_CHECK(showsItsPixels(cell, pixels), "text cell %d,%d shows U+%04X, not its pixels", row,
                 column, static_cast<unsigned>(cell.glyph));
      continue;
    }
    int attributes = 0;
    for (const int count : pixels.counts) attributes += count > 0;
    if (attributes == 1) {
      FUZZ_CHECK(cell.glyph == U' ' && cell.background == pixels.colour[0][0],
                 "cell %d,%d of one colour shows U+%04X", row, column,
                 static_cast<unsigned>(cell.glyph));
    } else if (attributes == 2 && isFontGlyph(pixels)) {
      FUZZ_CHECK(!isBraille(cell.glyph) && showsItsPixels(cell, pixels),
                 "cell %d,%d, a glyph of the font, shows U+%04X", row, column,
                 static_cast<unsigned>(cell.glyph));
    } else {
      FUZZ_CHECK(isBraille(cell.glyph) && brailleOfItsPixels(cell, pixels, colours),
                 "cell %d,%d of %d attributes shows U+%04X in %06X on %06X", row, column,
                 attributes, static_cast<unsigned>(cell.glyph), cell.foreground, cell.background);
    }
  }
}

// Whether a cell shows nothing but `colour`.
bool showsOnly(const TerminalCell& cell, uint32_t colour) {
  return cell.background == colour && (cell.glyph == U' ' || cell.foreground == colour);
}

// Whether row `row` of a picture shows one colour only.
UNTRACED bool oneColour(const CellPicture& cells, int row) {
  const TerminalCell* cell = &cells[static_cast<size_t>(row) * kCellColumns];
  for (int c = 0; c < kCellColumns; ++c)
    if (!showsOnly(cell[c], cell[0].background)) return false;
  return true;
}

// The picture in 24 rows against the one in 25, `whole`: of the text
// display the 24 rows at the cursor; of the graphics display every row as
// it was but for one pair, which shares a row: as the one of them kept
// when the other is all one colour, or else in braille of both, and never
// the latter while a row of one colour could go.
UNTRACED void checkShortPicture(const VideoState& state, const CellPicture& whole,
                                const CellPicture& cells, const PictureRows& rows,
                                const uint32_t (&colours)[16]) {
  FUZZ_CHECK(rows.rows == kShortCellRows, "a picture of %d rows for 24", rows.rows);
  for (size_t i = kShortCellRows * kCellColumns; i < cells.size(); ++i)
    FUZZ_CHECK(cells[i] == TerminalCell{}, "cell %zu past the picture is not blank", i);
  const auto same = [&](int row, int wholeRow) {
    return std::equal(&cells[static_cast<size_t>(row) * kCellColumns],
                      &cells[static_cast<size_t>(row + 1) * kCellColumns],
                      &whole[static_cast<size_t>(wholeRow) * kCellColumns]);
  };
  if (state.mode != VideoMode::Ega640x350) {
    const int first = state.cursor.row >= kShortCellRows ? 1 : 0;
    FUZZ_CHECK(rows.first == first && rows.merged < 0,
               "text rows from %d (merged %d), cursor on %d", rows.first, rows.merged,
               state.cursor.row);
    for (int r = 0; r < kShortCellRows; ++r)
      FUZZ_CHECK(same(r, r + first), "text row %d is not row %d", r, r + first);
    return;
  }
  const int merged = rows.merged;
  FUZZ_CHECK(rows.first == 0 && merged >= 0 && merged < kShortCellRows, "rows merged at %d",
             merged);
  for (int r = 0; r < kShortCellRows; ++r)
    if (r != merged) FUZZ_CHECK(same(r, r < merged ? r : r + 1), "graphics row %d moved wrong", r);
  bool anyOneColour = false;
  for (int r = 0; r < kCellRows; ++r) anyOneColour = anyOneColour || oneColour(whole, r);
  if (oneColour(whole, merged) || oneColour(whole, merged + 1)) {
    FUZZ_CHECK((oneColour(whole, merged + 1) && same(merged, merged)) ||
                   (oneColour(whole, merged) && same(merged, merged + 1)),
               "rows %d and %d share a row as neither", merged, merged + 1);
    return;
  }
  FUZZ_CHECK(!anyOneColour, "rows %d and %d merged while a row of one colour could go", merged,
             merged + 1);
  for (int c = 0; c < kCellColumns; ++c) {
    const TerminalCell& cell = cells[static_cast<size_t>(merged) * kCellColumns + c];
    bool foregroundKnown = false, backgroundKnown = false;
    for (const uint32_t colour : colours) {
      foregroundKnown = foregroundKnown || colour == cell.foreground;
      backgroundKnown = backgroundKnown || colour == cell.background;
    }
    FUZZ_CHECK((isBraille(cell.glyph) || showsOnly(cell, cell.background)) && foregroundKnown &&
                   backgroundKnown,
               "merged cell %d shows U+%04X in %06X on %06X", c, static_cast<unsigned>(cell.glyph),
               cell.foreground, cell.background);
  }
}

// --- The painter's terminal ---------------------------------------------------

// A terminal as far as the painter may drive it: cursor placement and
// motion right, SGR colours, erasing the screen, the cursor's visibility
// and shape, and UTF-8 text with autowrap on. Anything else is a fault.
class Terminal {
 public:
  struct Colour {
    enum class Kind : uint8_t { Default, Indexed, Rgb } kind = Kind::Default;
    uint32_t value = 0;
    bool operator==(const Colour&) const = default;
  };
  struct Cell {
    char32_t glyph = 0;  // 0: not known (before the first erase)
    Colour foreground, background;
  };

  UNTRACED void resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    grid_.assign(static_cast<size_t>(columns * rows), Cell{});
    row_ = column_ = 0;
    pendingWrap_ = false;
  }

  UNTRACED void feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = sequence(bytes, i);
        continue;
      }
      char32_t cp = 0;
      const size_t n = utf8Character(bytes.substr(i), cp);
      FUZZ_CHECK(n > 0, "painter sent a bad UTF-8 byte %02X", b);
      FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F), "painter sent control U+%04X",
                 static_cast<unsigned>(cp));
      FUZZ_CHECK(!pendingWrap_, "painter wrote past the last column of row %d", row_);
      grid_[static_cast<size_t>(row_ * columns_ + column_)] = Cell{cp, foreground_, background_};
      if (column_ == columns_ - 1)
        pendingWrap_ = true;
      else
        ++column_;
      i += n;
    }
  }

  UNTRACED const Cell& at(int row, int column) const {
    return grid_[static_cast<size_t>(row * columns_ + column)];
  }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }

 private:
  // A sequence's numbers; -1 for one left out.
  struct Params {
    std::array<int, 16> values{-1};
    size_t size = 1;
  };

  UNTRACED size_t sequence(std::string_view bytes, size_t i) {
    FUZZ_CHECK(i + 1 < bytes.size() && bytes[i + 1] == '[', "painter sent ESC not as CSI");
    i += 2;
    const bool privateMode = i < bytes.size() && bytes[i] == '?';
    if (privateMode) ++i;
    Params params;
    std::string intermediates;
    for (; i < bytes.size(); ++i) {
      const char c = bytes[i];
      int& last = params.values[params.size - 1];
      if (c >= '0' && c <= '9') {
        last = std::min((last < 0 ? 0 : last * 10) + (c - '0'), 99999);
      } else if (c == ';') {
        FUZZ_CHECK(params.size < params.values.size(), "painter sent too many parameters");
        params.values[params.size++] = -1;
      } else if (c >= 0x20 && c <= 0x2F) {
        intermediates += c;
      } else {
        break;
      }
    }
    FUZZ_CHECK(i < bytes.size(), "painter's output ends inside a sequence");
    const char final = bytes[i];
    const auto param = [&](size_t k, int otherwise) {
      return k < params.size && params.values[k] >= 0 ? params.values[k] : otherwise;
    };
    if (privateMode) {
      FUZZ_CHECK(params.size == 1 && param(0, 0) == 25 && (final == 'h' || final == 'l'),
                 "painter sent private mode %d%c", param(0, 0), final);
      cursorVisible_ = final == 'h';
    } else if (intermediates == " " && final == 'q') {
      FUZZ_CHECK(param(0, 0) == 1 || param(0, 0) == 3, "cursor shape %d", param(0, 0));
    } else {
      FUZZ_CHECK(intermediates.empty(), "painter sent an unknown sequence ending %c", final);
      switch (final) {
        case 'H': {
          const int row = param(0, 1), column = param(1, 1);
          FUZZ_CHECK(
              params.size <= 2 && row >= 1 && row <= rows_ && column >= 1 && column <= columns_,
              "painter placed the cursor at %d,%d of %dx%d", row, column, columns_, rows_);
          row_ = row - 1;
          column_ = column - 1;
          pendingWrap_ = false;
          break;
        }
        case 'C': {
          const int n = std::max(param(0, 1), 1);
          FUZZ_CHECK(!pendingWrap_ && column_ + n < columns_,
                     "painter moved %d right from column %d of %d", n, column_ + 1, columns_);
          column_ += n;
          break;
        }
        case 'J':
          FUZZ_CHECK(param(0, 0) == 2, "painter erased part of the screen");
          grid_.assign(grid_.size(), Cell{U' ', {}, background_});
          break;
        case 'm': sgr(params); break;
        default: FUZZ_CHECK(false, "painter sent an unknown sequence ending %c", final);
      }
    }
    return i + 1;
  }

  UNTRACED void sgr(const Params& params) {
    const auto& v = params.values;
    for (size_t k = 0; k < params.size; ++k) {
      const int p = std::max(v[k], 0);
      if (p == 0) {
        foreground_ = background_ = Colour{};
      } else if (p == 38 || p == 48) {
        Colour& target = p == 38 ? foreground_ : background_;
        if (k + 2 < params.size && v[k + 1] == 5) {
          target = {Colour::Kind::Indexed, static_cast<uint32_t>(v[k + 2])};
          k += 2;
        } else {
          FUZZ_CHECK(k + 4 < params.size && v[k + 1] == 2, "bad extended colour");
          target = {Colour::Kind::Rgb,
                    static_cast<uint32_t>(v[k + 2] << 16 | v[k + 3] << 8 | v[k + 4])};
          k += 4;
        }
      } else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) {
        foreground_ = {Colour::Kind::Indexed, static_cast<uint32_t>(p < 90 ? p - 30 : p - 82)};
      } else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) {
        background_ = {Colour::Kind::Indexed, static_cast<uint32_t>(p < 100 ? p - 40 : p - 92)};
      } else {
        FUZZ_CHECK(false, "painter sent SGR %d", p);
      }
    }
  }

  int columns_ = 0, rows_ = 0;
  std::vector<Cell> grid_;
  int row_ = 0, column_ = 0;
  bool pendingWrap_ = false;
  Colour foreground_, background_;
  bool cursorVisible_ = false;
};

Terminal::Colour nearestColour(ColourDepth depth, uint32_t rgb) {
  using Kind = Terminal::Colour::Kind;
  switch (depth) {
    case ColourDepth::TrueColour: return {Kind::Rgb, rgb};
    case ColourDepth::Palette256:
      return {Kind::Indexed, static_cast<uint32_t>(nearestPalette256(rgb))};
    case ColourDepth::Ansi16: return {Kind::Indexed, static_cast<uint32_t>(nearestAnsi16(rgb))};
    case ColourDepth::Monochrome: break;  // not fuzzed here
  }
  return {};
}

// The same, remembered: a picture has at most 16 colours.
UNTRACED Terminal::Colour terminalColour(ColourDepth depth, uint32_t rgb) {
  struct Entry {
    uint32_t rgb = 0xFFFFFFFF;
    Terminal::Colour colour;
  };
  static Entry cache[3][64];
  Entry& entry = cache[static_cast<int>(depth)][(rgb * 0x9E3779B1u) >> 26];
  if (entry.rgb != rgb) entry = {rgb, nearestColour(depth, rgb)};
  return entry.colour;
}

struct Size {
  int columns, rows;
};

// Paints a frame and checks what the terminal then shows.
UNTRACED void paintFrame(TerminalPainter& painter, Terminal& terminal, Size size, ColourDepth depth,
                         const CellPicture& cells, std::optional<TerminalCursor> cursor) {
  std::string out;
  painter.paint(cells, cursor, out);
  terminal.feed(out);
  if (size.columns < kCellColumns || size.rows < kShortCellRows) return;  // asks for more room
  // A terminal of 24 rows shows the picture's first 24.
  const int pictureRows = size.rows == kShortCellRows ? kShortCellRows : kCellRows;
  FUZZ_CHECK(painter.pictureRows() == pictureRows, "the painter shows %d rows in %d",
             painter.pictureRows(), size.rows);
  const int top = (size.rows - pictureRows) / 2, left = (size.columns - kCellColumns) / 2;
  for (int r = 0; r < size.rows; ++r) {
    for (int c = 0; c < size.columns; ++c) {
      const Terminal::Cell& got = terminal.at(r, c);
      if (r < top || r >= top + pictureRows || c < left || c >= left + kCellColumns) {
        FUZZ_CHECK(got.glyph == U' ' && got.background == Terminal::Colour{},
                   "terminal shows U+%04X outside the picture at %d,%d",
                   static_cast<unsigned>(got.glyph), r, c);
        continue;
      }
      const TerminalCell& want = cells[static_cast<size_t>((r - top) * kCellColumns + c - left)];
      FUZZ_CHECK(
          got.glyph == want.glyph && got.background == terminalColour(depth, want.background) &&
              (want.glyph == U' ' || got.foreground == terminalColour(depth, want.foreground)),
          "terminal shows U+%04X at %d,%d for U+%04X", static_cast<unsigned>(got.glyph), r - top,
          c - left, static_cast<unsigned>(want.glyph));
    }
  }
  FUZZ_CHECK(terminal.cursorVisible() == cursor.has_value(), "cursor %s",
             cursor ? "hidden" : "shown");
  if (cursor)
    FUZZ_CHECK(terminal.row() == top + std::clamp(cursor->row, 0, pictureRows - 1) &&
                   terminal.column() == left + std::clamp(cursor->column, 0, kCellColumns - 1),
               "cursor at %d,%d for %d,%d", terminal.row(), terminal.column(), cursor->row,
               cursor->column);

  std::string again;
  painter.paint(cells, cursor, again);
  FUZZ_CHECK(again.empty(), "the same frame again sends %zu bytes", again.size());
}

// Some too small for the picture, most larger; 0x0 for a terminal that
// cannot tell, which the painter takes as the picture's own size.
Size readSize(Reader& in) {
  const int columns = in.byte();
  const int rows = in.byte();
  if (columns == 0xFF) return {0, 0};
  return {40 + columns, 12 + rows % 64};
}

Size shownSize(Size size) {
  return size.columns > 0 && size.rows > 0 ? size : Size{kCellColumns, kCellRows};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VideoState state;
  Reader in(data, size);
  const uint8_t flags = in.byte();
  const Size terminalSize = readSize(in);

  state.mode = flags & 1 ? VideoMode::Ega640x350 : VideoMode::Text80x25;
  state.cursor = {};  // the terminal's own cursor shows it
  state.graphicsCursor = {};
  if (flags & 2)
    for (uint8_t& value : state.palette) value = in.byte();
  else
    std::copy(std::begin(VideoMemory::kDefaultPalette), std::end(VideoMemory::kDefaultPalette),
              state.palette);
  std::optional<TerminalCursor> cursor;
  if (flags & 4)
    cursor =
        TerminalCursor{static_cast<int8_t>(in.byte()), static_cast<int8_t>(in.byte()),
                       flags & 8 ? TerminalCursor::Shape::Block : TerminalCursor::Shape::Underline};
  const ColourDepth depth = static_cast<ColourDepth>((flags >> 4) % 3);
  const bool resized = flags & 0x40;
  const Size secondSize = resized ? readSize(in) : terminalSize;
  const uint8_t change = in.byte();  // the cells the second frame changes
  const uint8_t move = in.byte();    // where its cursor goes, or whether it comes or goes
  // The hardware cursor's row, shown or not, picks the text rows of 24.
  state.cursor.row = static_cast<uint8_t>(move % kCellRows);
  if (state.mode == VideoMode::Ega640x350)
    drawGraphics(state, in);
  else
    drawText(state, in);

  CellPicture cells, shortCells;
  pictureCells(state, cells);
  checkCells(state, cells);
  uint32_t colours[16];
  for (int i = 0; i < 16; ++i) colours[i] = egaColour(state.palette[i]);
  checkShortPicture(state, cells, shortCells, pictureCells(state, shortCells, kShortCellRows),
                    colours);

  TerminalPainter painter({.depth = depth, .cursorShapes = (flags & 0x80) != 0});
  Terminal terminal;
  painter.resize(terminalSize.columns, terminalSize.rows);
  terminal.resize(shownSize(terminalSize).columns, shownSize(terminalSize).rows);
  paintFrame(painter, terminal, shownSize(terminalSize), depth, cells, cursor);

  // A second frame: a run of cells changed, the cursor moved, shown or
  // hidden, maybe at a new size.
  if (resized) {
    painter.resize(secondSize.columns, secondSize.rows);
    terminal.resize(shownSize(secondSize).columns, shownSize(secondSize).rows);
  }
  const size_t from = change * 7u;
  for (size_t k = from; k < std::min(cells.size(), from + change % 50); ++k)
    cells[k] = cells[(k * 31 + 17) % cells.size()];
  if (move & 0x80)
    cursor = cursor ? std::nullopt
                    : std::optional(TerminalCursor{move % kCellRows, move % kCellColumns});
  else if (cursor)
    cursor->column += move - 0x40;
  paintFrame(painter, terminal, shownSize(secondSize), depth, cells, cursor);
  return 0;
}
