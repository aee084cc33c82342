#include "machine/video_memory.h"

#include <algorithm>

#include "machine/font.h"

namespace zimbrook {

VideoMemory::VideoMemory() { setMode(VideoMode::Text80x25); }

void VideoMemory::setMode(VideoMode mode) {
  for (int r = 0; r < kTextRows; ++r)
    for (int c = 0; c < kTextColumns; ++c) setCell(r, c, ' ', 0x07);
  fillPixelRows(0, kHeight, 0);
  for (int i = 0; i < kPaletteSize; ++i) setPaletteRegister(i, kDefaultPalette[i]);
  store(border_, 0);
  setCursorPosition(0, 0);
  mode_.store(mode, std::memory_order_relaxed);
}

void VideoMemory::setCell(int row, int column, uint8_t ch, uint8_t attribute) {
  const size_t i = cellIndex(row, column);
  store(text_[i], ch);
  store(text_[i + 1], attribute);
}

void VideoMemory::fillPixelRows(int top, int bottom, uint8_t attribute) {
  for (int i = top * kWidth; i < bottom * kWidth; ++i) store(pixels_[i], attribute);
}

namespace {
// Byte-wise relaxed move, safe for overlapping ranges.
void moveRelaxed(uint8_t* base, size_t from, size_t to, size_t count) {
  auto step = [&](size_t i) {
    std::atomic_ref<uint8_t>(base[to + i])
        .store(std::atomic_ref<uint8_t>(base[from + i]).load(std::memory_order_relaxed),
               std::memory_order_relaxed);
  };
  if (to < from) {
    for (size_t i = 0; i < count; ++i) step(i);
  } else {
    for (size_t i = count; i-- > 0;) step(i);
  }
}
}  // namespace

void VideoMemory::movePixelRows(int from, int to, int count) {
  moveRelaxed(pixels_, static_cast<size_t>(from) * kWidth, static_cast<size_t>(to) * kWidth,
              static_cast<size_t>(count) * kWidth);
}

void VideoMemory::moveTextRows(int from, int to, int count) {
  moveRelaxed(text_, cellIndex(from, 0), cellIndex(to, 0), cellIndex(count, 0));
}

VideoMemory::Cursor VideoMemory::cursor() const {
  return Cursor{
      cursorShown_.load(std::memory_order_relaxed), cursorRow_.load(std::memory_order_relaxed),
      cursorColumn_.load(std::memory_order_relaxed), cursorStart_.load(std::memory_order_relaxed),
      cursorStop_.load(std::memory_order_relaxed)};
}

void VideoMemory::setCursorPosition(int row, int column) {
  cursorRow_.store(static_cast<uint8_t>(row), std::memory_order_relaxed);
  cursorColumn_.store(static_cast<uint8_t>(column), std::memory_order_relaxed);
}

void VideoMemory::setCursorShape(bool shown, uint8_t startLine, uint8_t stopLine) {
  cursorStart_.store(startLine, std::memory_order_relaxed);
  cursorStop_.store(stopLine, std::memory_order_relaxed);
  cursorShown_.store(shown, std::memory_order_relaxed);
}

void scanOut(const VideoMemory& video, std::span<uint32_t> frame) {
  constexpr int W = VideoMemory::kWidth;
  uint32_t colours[VideoMemory::kPaletteSize];
  for (int i = 0; i < VideoMemory::kPaletteSize; ++i)
    colours[i] = egaColour(video.paletteRegister(i));

  if (video.mode() == VideoMode::Ega640x350) {
    for (int y = 0; y < VideoMemory::kHeight; ++y)
      for (int x = 0; x < W; ++x) frame[y * W + x] = colours[video.pixel(x, y) & 0x0F];
    return;
  }

  const VideoMemory::Cursor cursor = video.cursor();
  for (int r = 0; r < VideoMemory::kTextRows; ++r) {
    for (int c = 0; c < VideoMemory::kTextColumns; ++c) {
      const auto& glyph = kFont8x14[video.cellChar(r, c)];
      const uint8_t attribute = video.cellAttribute(r, c);
      const uint32_t fg = colours[attribute & 0x0F];
      const uint32_t bg = colours[attribute >> 4];
      const bool cursorHere = cursor.shown && cursor.row == r && cursor.column == c;
      for (int line = 0; line < kGlyphHeight; ++line) {
        uint8_t bits = glyph[line];
        if (cursorHere && line >= cursor.startLine && line <= cursor.stopLine) bits = 0xFF;
        uint32_t* out = &frame[(r * kGlyphHeight + line) * W + c * kGlyphWidth];
        for (int b = 0; b < kGlyphWidth; ++b) out[b] = (bits & (0x80 >> b)) ? fg : bg;
      }
    }
  }
}

}  // namespace zimbrook
