#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zimbrook {

enum class VideoMode : uint8_t {
  Text80x25 = 0x03,   // the colour text display found at start
  Ega640x350 = 0x10,  // 640x350, 16 colours
};

// The display adapter's memory and registers. The script thread writes it;
// a host scans it out at its own pace. Every byte is accessed through
// relaxed atomics so the two never race; tearing is allowed, as on the
// real adapter.
class VideoMemory {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 350;
  static constexpr int kTextColumns = 80;
  static constexpr int kTextRows = 25;
  static constexpr int kPaletteSize = 16;

  // Loaded by every mode set: attribute i shows colour value kDefaultPalette[i].
  static constexpr uint8_t kDefaultPalette[kPaletteSize] = {0,  1,  2,  3,  4,  5,  20, 7,
                                                            56, 57, 58, 59, 60, 61, 62, 63};

  VideoMemory();

  VideoMode mode() const { return mode_.load(std::memory_order_relaxed); }
  // Sets the mode as the adapter does: memory blanked (text cells become
  // light grey spaces), default palette, border 0, cursor top left.
  void setMode(VideoMode mode);

  // Text display cells, rows and columns from 0.
  uint8_t cellChar(int row, int column) const { return load(text_[cellIndex(row, column)]); }
  uint8_t cellAttribute(int row, int column) const {
    return load(text_[cellIndex(row, column) + 1]);
  }
  void setCell(int row, int column, uint8_t ch, uint8_t attribute);

  uint8_t pixel(int x, int y) const { return load(pixels_[y * kWidth + x]); }
  void setPixel(int x, int y, uint8_t attribute) { store(pixels_[y * kWidth + x], attribute); }
  // Sets every pixel of rows [top, bottom) to one attribute.
  void fillPixelRows(int top, int bottom, uint8_t attribute);
  // Moves pixel rows [from, from + count) to start at row `to`.
  void movePixelRows(int from, int to, int count);
  // Moves text rows [from, from + count) to start at row `to`.
  void moveTextRows(int from, int to, int count);

  uint8_t paletteRegister(int index) const { return load(palette_[index]); }
  void setPaletteRegister(int index, uint8_t value) { store(palette_[index], value & 0x3F); }
  uint8_t border() const { return load(border_); }

  // The hardware text cursor, shown on the text display only.
  struct Cursor {
    bool shown;
    uint8_t row, column;          // from 0
    uint8_t startLine, stopLine;  // scan lines of the 14-line cell
  };
  Cursor cursor() const;
  void setCursorPosition(int row, int column);
  void setCursorShape(bool shown, uint8_t startLine, uint8_t stopLine);

 private:
  static size_t cellIndex(int row, int column) {
    return static_cast<size_t>(row * kTextColumns + column) * 2;
  }
  static uint8_t load(const uint8_t& b) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(b)).load(std::memory_order_relaxed);
  }
  static void store(uint8_t& b, uint8_t v) {
    std::atomic_ref<uint8_t>(b).store(v, std::memory_order_relaxed);
  }

  std::atomic<VideoMode> mode_{VideoMode::Text80x25};
  uint8_t text_[kTextColumns * kTextRows * 2];
  uint8_t pixels_[kWidth * kHeight];
  uint8_t palette_[kPaletteSize];
  uint8_t border_ = 0;
  std::atomic<bool> cursorShown_{false};
  std::atomic<uint8_t> cursorRow_{0}, cursorColumn_{0}, cursorStart_{11}, cursorStop_{12};
};

// The colour an EGA colour value (0-63) shows, as 0x00RRGGBB: bits 0-2 add
// blue, green and red at two thirds, bits 3-5 at one third.
constexpr uint32_t egaColour(uint8_t value) {
  auto component = [value](int high, int low) -> uint32_t {
    return ((value >> high) & 1) * 0xAAu + ((value >> low) & 1) * 0x55u;
  };
  return component(2, 5) << 16 | component(1, 4) << 8 | component(0, 3);
}

// Scans video memory out as the monitor shows it: 640x350 colours,
// 0x00RRGGBB, row-major. Text cells are 8x14 glyphs.
void scanOut(const VideoMemory& video, std::span<uint32_t> frame);

}  // namespace zimbrook
