#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/relaxed_byte.h"

namespace zimbrook {

enum class VideoMode : uint8_t {
  Text80x25 = 0x03,   // the colour text display found at start
  Ega640x350 = 0x10,  // 640x350, 16 colours
};

struct VideoState;

// The display adapter's memory and registers. The script thread writes it;
// a host scans it out at its own pace. Every byte is accessed through
// relaxed atomics so the two never race; tearing is allowed, as on the
// real adapter. Only the script's own copies of the state read it plainly:
// no other thread writes it.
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

  // Moves on with every change of memory or registers, after the change:
  // a reader on another thread that sees the count it saw last time has
  // nothing new to show. (The row stamps below serve the writer's own
  // copies; this is the one other threads may read.)
  uint32_t changes() const { return changes_.load(std::memory_order_acquire); }
  // For one reader on another thread, which takes a ticket before it
  // looks at changes(): sleeps until changes() is no longer `seen`, or
  // wakeWatcher() was called since the ticket, or for at most `most`. A
  // change made just as the reader lies down may go unseen until `most` or
  // the next change; the writer pays a relaxed load a change for this.
  uint32_t watchTicket() const { return wakes_.load(); }
  void waitForChange(uint32_t seen, uint32_t ticket, std::chrono::nanoseconds most) const;
  // Ends the reader's waitForChange now, or its next (the run ended, say).
  void wakeWatcher() const;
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
  void setPixel(int x, int y, uint8_t attribute) {
    store(pixels_[y * kWidth + x], attribute);
    pixelRowWritten_[y] = ++writes_;
    changed();
  }
  // Sets every pixel of rows [top, bottom) to one attribute.
  void fillPixelRows(int top, int bottom, uint8_t attribute);
  // Moves pixel rows [from, from + count) to start at row `to`.
  void movePixelRows(int from, int to, int count);
  // Moves text rows [from, from + count) to start at row `to`.
  void moveTextRows(int from, int to, int count);

  uint8_t paletteRegister(int index) const { return load(palette_[index]); }
  void setPaletteRegister(int index, uint8_t value) {
    store(palette_[index], value & 0x3F);
    changed();
  }
  uint8_t border() const { return load(border_); }

  // The hardware text cursor, shown on the text display only.
  struct Cursor {
    bool shown;
    uint8_t row, column;          // from 0
    uint8_t startLine, stopLine;  // scan lines of the 14-line cell
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };
  Cursor cursor() const;
  void setCursorPosition(int row, int column);
  void setCursorShape(bool shown, uint8_t startLine, uint8_t stopLine);

  // The cursor the line editor draws on the graphics display: scan lines
  // [startLine, stopLine] of one cell exclusive-ored with `ink`. The
  // pixels hold it; this says where it is, so that a display of cells can
  // take it out again and show a cursor of its own. The editor sets it
  // once the pixels are drawn (a copy that finds it finds them too) and
  // clears it before undrawing them (a copy taken meanwhile may tear, as
  // any copy may). A mode set clears it.
  struct GraphicsCursor {
    bool drawn = false;
    uint8_t row = 0, column = 0;  // the cell, from 0
    uint8_t startLine = 0, stopLine = 0;
    uint8_t ink = 0;
    friend bool operator==(const GraphicsCursor&, const GraphicsCursor&) = default;
  };
  GraphicsCursor graphicsCursor() const;
  void setGraphicsCursor(const GraphicsCursor& cursor);

  // The display's state as it stands, copied into `state`. Only the
  // script's thread writes video memory, so there it may copy with plain
  // reads: nothing can change under it, and the other threads only read.
  void copyStateFromWriter(VideoState& state) const;
  // The same into a `state` that holds an earlier copy from here, reading
  // only the rows written since and copying those that differ.
  void updateStateFromWriter(VideoState& state) const;
  // Whether a copy now would equal `state`, reading as little.
  bool sameStateFromWriter(const VideoState& state) const;
  // The same copy from any other thread, through the relaxed atomics. It
  // may tear while the script draws, as a scan-out may: it says whether
  // nothing changed while it read, past the one change then under way.
  bool copyState(VideoState& state) const;

 private:
  static size_t cellIndex(int row, int column) {
    return static_cast<size_t>(row * kTextColumns + column) * 2;
  }
  // The script's thread is the only writer, so a plain step of the count
  // (a copy's read-modify-write of it adds nothing, so loses nothing).
  void changed() {
    changes_.store(changes_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (watched_.load(std::memory_order_relaxed)) [[unlikely]]
      wakeWatcher();
  }
  static uint8_t load(const uint8_t& b) { return relaxedLoad(b); }
  static void store(uint8_t& b, uint8_t v) { relaxedStore(b, v); }

  mutable std::atomic<uint32_t> changes_{0};
  // A reader sleeps in waitForChange, on wakes_.
  mutable std::atomic<bool> watched_{false};
  mutable std::atomic<uint32_t> wakes_{0};
  std::atomic<VideoMode> mode_{VideoMode::Text80x25};
  uint8_t text_[kTextColumns * kTextRows * 2];
  uint8_t pixels_[kWidth * kHeight];
  uint8_t palette_[kPaletteSize];
  uint8_t border_ = 0;
  std::atomic<bool> cursorShown_{false};
  std::atomic<uint8_t> cursorRow_{0}, cursorColumn_{0}, cursorStart_{11}, cursorStop_{12};
  // A GraphicsCursor packed in one word, so that it is read whole.
  std::atomic<uint64_t> graphicsCursor_{0};

  // The script's own bookkeeping, which only its thread touches: writes
  // are counted, and each row keeps the count of the last write to it.
  // A copy of the state keeps the count it was taken at, so what changed
  // since is found without reading the rest.
  void textRowsWritten(int top, int bottom);
  void pixelRowsWritten(int top, int bottom);
  uint64_t writtenSince(const VideoState& state) const;
  const uint64_t identity_;
  uint64_t writes_ = 0;
  uint64_t textRowWritten_[kTextRows] = {};
  uint64_t pixelRowWritten_[kHeight] = {};
};

// The display at one moment, as plain bytes: all a scan-out needs. Only
// the plane the mode shows is copied (the text cells or the pixels); the
// other keeps whatever it held, and comparisons ignore it.
struct VideoState {
  VideoMode mode = VideoMode::Text80x25;
  uint8_t palette[VideoMemory::kPaletteSize] = {};
  uint8_t border = 0;
  VideoMemory::Cursor cursor{};
  VideoMemory::GraphicsCursor graphicsCursor{};
  uint8_t text[VideoMemory::kTextColumns * VideoMemory::kTextRows * 2];
  uint8_t pixels[VideoMemory::kWidth * VideoMemory::kHeight];
  // The video memory this was last copied from on the script's thread, and
  // the writes it had counted then: only rows written later may differ. A
  // state new or copied on another thread counts every row as written since.
  uint64_t copiedFrom = 0;
  uint64_t copiedAt = 0;
};

// The colour an EGA colour value (0-63) shows, as 0x00RRGGBB: bits 0-2 add
// blue, green and red at two thirds, bits 3-5 at one third.
constexpr uint32_t egaColour(uint8_t value) {
  auto component = [value](int high, int low) -> uint32_t {
    return ((value >> high) & 1) * 0xAAu + ((value >> low) & 1) * 0x55u;
  };
  return component(2, 5) << 16 | component(1, 4) << 8 | component(0, 3);
}

// The same colour as the bytes R, G, B, 255 in memory (a little-endian
// 32-bit word): what a web page's canvas takes.
constexpr uint32_t egaColourRgba(uint8_t value) {
  const uint32_t rgb = egaColour(value);
  return 0xFF000000u | (rgb & 0xFFu) << 16 | (rgb & 0xFF00u) | (rgb >> 16 & 0xFFu);
}

// Which of `sourceSize` pixels the output pixel `out` of `outputSize` shows
// in a picture scaled by nearest neighbour: the one under its middle. The
// window and the recordings scale rows and columns this way, so a picture
// of one size shows the same rows wherever it is made.
constexpr int sourcePixelUnder(int out, int outputSize, int sourceSize) {
  return static_cast<int>((2LL * out + 1) * sourceSize / (2LL * outputSize));
}

// Scans video memory out as the monitor shows it: 640x350 colours,
// row-major, each colour value as `colour` gives it (0x00RRGGBB by
// default). Text cells are 8x14 glyphs.
using PixelColour = uint32_t (*)(uint8_t value);
void scanOut(const VideoMemory& video, std::span<uint32_t> frame, PixelColour colour = egaColour);
// The same frame from a copy of the state.
void scanOut(const VideoState& state, std::span<uint32_t> frame, PixelColour colour = egaColour);
// The attribute (0-15) each pixel of the copy shows, which its palette
// registers turn into colours: 640x350 bytes, row-major.
void scanOutAttributes(const VideoState& state, std::span<uint8_t> frame);

}  // namespace zimbrook
