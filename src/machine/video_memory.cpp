/*
 * Holds an emulated display adapter's text cells, pixels, palette and cursors, and turns them into
 * 640x350 frames. One thread writes: it stores bytes with relaxed atomics, stamps the text or
 * pixel rows it touched with a rising write count, then steps changes_, which wakes a watching
 * reader. The writer's own copies check those stamps against the count kept in a VideoState, so
 * they compare only rows that may differ. Other threads cannot use the stamps: they copy
 * everything or scan the memory live, and may catch a half-drawn screen. Live and copied screens
 * go through the same scan-out template.
 */
#include "machine/video_memory.h"

#include <algorithm>
#include <cstring>

#include "machine/font.h"
#include "machine/wake_signal.h"

namespace zimbrook {

namespace {
// Tells video memories apart, for the copies taken of each.
std::atomic<uint64_t> identities{0};
}  // namespace

// Identities start at 1, so a VideoState whose copiedFrom is 0 matches no video memory. The mode
// set also gives text_ and pixels_ their first contents, as they have no initialiser.
VideoMemory::VideoMemory() : identity_(++identities) { setMode(VideoMode::Text80x25); }

void VideoMemory::waitForChange(uint32_t seen, uint32_t ticket,
                                std::chrono::nanoseconds most) const {
  // Counted in before the last look, as a sleeper on the wake signal is:
  // a change the look misses finds the flag up and wakes us.
  watched_.store(true);
  // The caller took its ticket before reading changes(), so a wakeWatcher() call since then has
  // already moved wakes_ past it and the sleep ends at once.
  if (changes_.load() == seen) sleepWhileIs(wakes_, ticket, most.count());
  // This lowers the flag for everyone, which is why only one reader may wait at a time.
  watched_.store(false, std::memory_order_relaxed);
}

// The writer does not lower the flag: a reader still lying down after an
// early wake is woken again by the next change.
void VideoMemory::wakeWatcher() const {
  // The count moves before the wake, so a reader that has yet to fall asleep finds its ticket out
  // of date.
  wakes_.fetch_add(1);
  wakeAllOn(wakes_);
}

// Blanks and stamps both planes whichever mode is set. The cursor's shape and visibility are kept;
// only its position is reset. One call steps changes_ 2020 times (2000 cells, 1 fill, 16 palette
// registers, 2 cursors, 1 mode), so another thread can see it half done.
void VideoMemory::setMode(VideoMode mode) {
  for (int r = 0; r < kTextRows; ++r)
    for (int c = 0; c < kTextColumns; ++c) setCell(r, c, ' ', 0x07);
  fillPixelRows(0, kHeight, 0);
  for (int i = 0; i < kPaletteSize; ++i) setPaletteRegister(i, kDefaultPalette[i]);
  // The border takes no step of its own; the cursor reset that follows announces it.
  store(border_, 0);
  setCursorPosition(0, 0);
  setGraphicsCursor({});
  mode_.store(mode, std::memory_order_relaxed);
  changed();
}

// Row and column are not checked. A cell is its character byte followed by its attribute: row 1,
// column 2 is at bytes (80 + 2) * 2 = 164 and 165.
void VideoMemory::setCell(int row, int column, uint8_t ch, uint8_t attribute) {
  const size_t i = cellIndex(row, column);
  store(text_[i], ch);
  store(text_[i + 1], attribute);
  textRowWritten_[row] = ++writes_;
  changed();
}

// The whole fill counts as one write and one change, however many rows it covers.
void VideoMemory::fillPixelRows(int top, int bottom, uint8_t attribute) {
  for (int i = top * kWidth; i < bottom * kWidth; ++i) store(pixels_[i], attribute);
  pixelRowsWritten(top, bottom);
  changed();
}

void VideoMemory::textRowsWritten(int top, int bottom) {
  ++writes_;
  for (int r = top; r < bottom; ++r) textRowWritten_[r] = writes_;
}

void VideoMemory::pixelRowsWritten(int top, int bottom) {
  ++writes_;
  for (int y = top; y < bottom; ++y) pixelRowWritten_[y] = writes_;
}

namespace {
// Byte-wise relaxed move, safe for overlapping ranges.
void moveRelaxed(uint8_t* base, size_t from, size_t to, size_t count) {
  auto step = [&](size_t i) { relaxedStore(base[to + i], relaxedLoad(base[from + i])); };
  // The direction keeps source bytes from being overwritten before they are read. Moving text rows
  // 1-24 up to row 0 goes from byte 160 to 0 and must ascend; moving rows 0-23 down to row 1 in
  // ascending order would repeat row 0 all the way down.
  if (to < from) {
    for (size_t i = 0; i < count; ++i) step(i);
  } else {
    // The test comes before the decrement, so the unsigned index runs from count - 1 to 0 and a
    // count of 0 moves nothing.
    for (size_t i = count; i-- > 0;) step(i);
  }
}
}  // namespace

void VideoMemory::movePixelRows(int from, int to, int count) {
  moveRelaxed(pixels_, static_cast<size_t>(from) * kWidth, static_cast<size_t>(to) * kWidth,
              static_cast<size_t>(count) * kWidth);
  // Only the destination rows are stamped. Source rows outside it keep their old contents, so a
  // caller that scrolls has to blank them itself.
  pixelRowsWritten(to, to + count);
  changed();
}

void VideoMemory::moveTextRows(int from, int to, int count) {
  // The last argument is a length in bytes: 24 rows give 24 * 160 = 3840.
  moveRelaxed(text_, cellIndex(from, 0), cellIndex(to, 0), cellIndex(count, 0));
  textRowsWritten(to, to + count);
  changed();
}

// These are five separate loads, so another thread may get a new row with an old column.
VideoMemory::Cursor VideoMemory::cursor() const {
  return Cursor{
      cursorShown_.load(std::memory_order_relaxed), cursorRow_.load(std::memory_order_relaxed),
      cursorColumn_.load(std::memory_order_relaxed), cursorStart_.load(std::memory_order_relaxed),
      cursorStop_.load(std::memory_order_relaxed)};
}

// Values are cut to a byte and not checked against the screen; a position outside it matches no
// cell in the scan-out, so no cursor shows.
void VideoMemory::setCursorPosition(int row, int column) {
  cursorRow_.store(static_cast<uint8_t>(row), std::memory_order_relaxed);
  cursorColumn_.store(static_cast<uint8_t>(column), std::memory_order_relaxed);
  changed();
}

void VideoMemory::setCursorShape(bool shown, uint8_t startLine, uint8_t stopLine) {
  cursorStart_.store(startLine, std::memory_order_relaxed);
  cursorStop_.store(stopLine, std::memory_order_relaxed);
  cursorShown_.store(shown, std::memory_order_relaxed);
  changed();
}

VideoMemory::GraphicsCursor VideoMemory::graphicsCursor() const {
  const uint64_t v = graphicsCursor_.load(std::memory_order_acquire);
  auto byte = [v](int n) { return static_cast<uint8_t>(v >> (8 * n)); };
  return GraphicsCursor{byte(0) != 0, byte(1), byte(2), byte(3), byte(4), byte(5)};
}

// One byte per field, from the lowest: drawn, row, column, start line, stop line, ink. Drawn at
// row 2, column 5 gives 0x050201 in the low three bytes. graphicsCursor() unpacks the same order,
// so change both together.
void VideoMemory::setGraphicsCursor(const GraphicsCursor& cursor) {
  const uint64_t v = uint64_t{cursor.drawn} | uint64_t{cursor.row} << 8 |
                     uint64_t{cursor.column} << 16 | uint64_t{cursor.startLine} << 24 |
                     uint64_t{cursor.stopLine} << 32 | uint64_t{cursor.ink} << 40;
  // Pairs with the acquire load in graphicsCursor(): a reader that sees this value also sees the
  // pixels stored before it.
  graphicsCursor_.store(v, std::memory_order_release);
  changed();
}

namespace {

constexpr size_t kTextRowBytes = VideoMemory::kTextColumns * 2;

// The first row from `row` on that was written since `since` and differs
// from the copy of the plane; `rows` if there is none.
int nextChangedRow(const uint8_t* plane, const uint8_t* copy, size_t rowBytes,
                   const uint64_t* written, int row, int rows, uint64_t since) {
  for (; row < rows; ++row) {
    const size_t at = static_cast<size_t>(row) * rowBytes;
    // A copy taken at count N already holds write N, hence the strict comparison. The stamp is
    // tested first, so untouched rows are never read, and a row rewritten with the same bytes
    // counts as unchanged.
    if (written[row] > since && std::memcmp(copy + at, plane + at, rowBytes) != 0) break;
  }
  return row;
}

void copyChangedRows(const uint8_t* plane, uint8_t* copy, size_t rowBytes, const uint64_t* written,
                     int rows, uint64_t since) {
  for (int r = nextChangedRow(plane, copy, rowBytes, written, 0, rows, since); r < rows;
       r = nextChangedRow(plane, copy, rowBytes, written, r + 1, rows, since)) {
    const size_t at = static_cast<size_t>(r) * rowBytes;
    std::memcpy(copy + at, plane + at, rowBytes);
  }
}

}  // namespace

// Write counts of different video memories cannot be compared, so a copy taken from another one is
// treated as having seen nothing.
uint64_t VideoMemory::writtenSince(const VideoState& state) const {
  // The first mode set wrote every row, so 0 counts them all.
  return state.copiedFrom == identity_ ? state.copiedAt : 0;
}

void VideoMemory::copyStateFromWriter(VideoState& state) const {
  state.mode = mode();
  std::memcpy(state.palette, palette_, sizeof palette_);
  state.border = border_;
  state.cursor = cursor();
  state.graphicsCursor = graphicsCursor();
  if (state.mode == VideoMode::Ega640x350)
    std::memcpy(state.pixels, pixels_, sizeof pixels_);
  else
    std::memcpy(state.text, text_, sizeof text_);
  state.copiedFrom = identity_;
  state.copiedAt = writes_;
}

void VideoMemory::updateStateFromWriter(VideoState& state) const {
  const uint64_t since = writtenSince(state);
  // After a mode change the plane now shown may never have been filled in this state, and the mode
  // set stamped every row anyway, so a full copy is the way.
  if (state.mode != mode() || since == 0) {
    copyStateFromWriter(state);
    return;
  }
  // Registers carry no stamps, so they are copied every time; they are few.
  std::memcpy(state.palette, palette_, sizeof palette_);
  state.border = border_;
  state.cursor = cursor();
  state.graphicsCursor = graphicsCursor();
  if (state.mode == VideoMode::Ega640x350)
    copyChangedRows(pixels_, state.pixels, kWidth, pixelRowWritten_, kHeight, since);
  else
    copyChangedRows(text_, state.text, kTextRowBytes, textRowWritten_, kTextRows, since);
  state.copiedAt = writes_;
}

bool VideoMemory::sameStateFromWriter(const VideoState& state) const {
  // Registers do not step writes_, so they are compared in full, and before the rows as they are
  // cheap. Differing modes must end it here, since the state holds only its own mode's plane.
  if (state.mode != mode() || state.border != border_ || state.cursor != cursor() ||
      state.graphicsCursor != graphicsCursor() ||
      std::memcmp(state.palette, palette_, sizeof palette_) != 0)
    return false;
  const uint64_t since = writtenSince(state);
  if (state.mode == VideoMode::Ega640x350)
    return nextChangedRow(pixels_, state.pixels, kWidth, pixelRowWritten_, 0, kHeight, since) ==
           kHeight;
  return nextChangedRow(text_, state.text, kTextRowBytes, textRowWritten_, 0, kTextRows, since) ==
         kTextRows;
}

// The state is filled even when this returns false; it may then mix older and newer contents.
bool VideoMemory::copyState(VideoState& state) const {
  const uint32_t before = changes();
  state.mode = mode();
  for (int i = 0; i < kPaletteSize; ++i) state.palette[i] = load(palette_[i]);
  state.border = load(border_);
  state.cursor = cursor();
  state.graphicsCursor = graphicsCursor();
  if (state.mode == VideoMode::Ega640x350) {
    for (size_t i = 0; i < sizeof pixels_; ++i) state.pixels[i] = load(pixels_[i]);
  } else {
    for (size_t i = 0; i < sizeof text_; ++i) state.text[i] = load(text_[i]);
  }
  // The writes cannot be counted from here: a later comparison reads
  // every row.
  state.copiedFrom = 0;
  // Read again with release order, so no read of the copy comes after it.
  return changes_.fetch_add(0, std::memory_order_acq_rel) == before;
}

namespace {

// What a scan-out reads: video memory itself, through its relaxed atomics,
// or a copy of its state. One scan-out serves both.
struct LiveScreen {
  const VideoMemory& video;
  VideoMode mode() const { return video.mode(); }
  uint8_t paletteRegister(int i) const { return video.paletteRegister(i); }
  uint8_t pixel(int x, int y) const { return video.pixel(x, y); }
  uint8_t cellChar(int r, int c) const { return video.cellChar(r, c); }
  uint8_t cellAttribute(int r, int c) const { return video.cellAttribute(r, c); }
  VideoMemory::Cursor cursor() const { return video.cursor(); }
};

struct CopiedScreen {
  const VideoState& state;
  VideoMode mode() const { return state.mode; }
  uint8_t paletteRegister(int i) const { return state.palette[i]; }
  uint8_t pixel(int x, int y) const { return state.pixels[y * VideoMemory::kWidth + x]; }
  uint8_t cellChar(int r, int c) const {
    return state.text[(r * VideoMemory::kTextColumns + c) * 2];
  }
  uint8_t cellAttribute(int r, int c) const {
    return state.text[(r * VideoMemory::kTextColumns + c) * 2 + 1];
  }
  VideoMemory::Cursor cursor() const { return state.cursor; }
};

// Each pixel as colours[] gives its attribute: the colours the palette
// shows, or the attributes themselves.
template <class Screen, class Pixel>
void scanOutFrom(const Screen& video, std::span<Pixel> frame,
                 const Pixel (&colours)[VideoMemory::kPaletteSize]) {
  constexpr int W = VideoMemory::kWidth;
  // The mode is read once, so a mode set during a live scan cannot switch loops midway. The frame
  // must hold 640 * 350 = 224000 entries; nothing here checks it.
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
      const Pixel fg = colours[attribute & 0x0F];
      // All four high bits choose the background, so bit 7 gives a bright background and not
      // blinking: 0x1F is colour 15 on colour 1.
      const Pixel bg = colours[attribute >> 4];
      const bool cursorHere = cursor.shown && cursor.row == r && cursor.column == c;
      for (int line = 0; line < kGlyphHeight; ++line) {
        uint8_t bits = glyph[line];
        // Cursor lines become solid foreground. With a start line below the stop line on screen,
        // nothing matches and no cursor is drawn.
        if (cursorHere && line >= cursor.startLine && line <= cursor.stopLine) bits = 0xFF;
        Pixel* out = &frame[(r * kGlyphHeight + line) * W + c * kGlyphWidth];
        for (int b = 0; b < kGlyphWidth; ++b) out[b] = (bits & (0x80 >> b)) ? fg : bg;
      }
    }
  }
}

// Looks the sixteen colours up before drawing, so `colour` is not called per pixel and a palette
// change during a live scan does not split the frame.
template <class Screen>
void scanOutFrom(const Screen& video, std::span<uint32_t> frame, PixelColour colour) {
  uint32_t colours[VideoMemory::kPaletteSize];
  for (int i = 0; i < VideoMemory::kPaletteSize; ++i) colours[i] = colour(video.paletteRegister(i));
  scanOutFrom(video, frame, colours);
}

}  // namespace

void scanOut(const VideoMemory& video, std::span<uint32_t> frame, PixelColour colour) {
  scanOutFrom(LiveScreen{video}, frame, colour);
}

void scanOut(const VideoState& state, std::span<uint32_t> frame, PixelColour colour) {
  scanOutFrom(CopiedScreen{state}, frame, colour);
}

// A table that maps each attribute to itself makes the shared scan-out write attributes, leaving
// the palette out of it.
void scanOutAttributes(const VideoState& state, std::span<uint8_t> frame) {
  uint8_t attributes[VideoMemory::kPaletteSize];
  for (int i = 0; i < VideoMemory::kPaletteSize; ++i) attributes[i] = static_cast<uint8_t>(i);
  scanOutFrom(CopiedScreen{state}, frame, attributes);
}

}  // namespace zimbrook
