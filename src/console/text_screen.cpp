/*
 * Draws text in character cells or as glyph pixels, and keeps the characters in shadow_ so that a
 * row can be read back even when the display holds only pixels. Script text runs from printString
 * through putChar to putCell, which updates both. unwritten_ marks rows with text the transcript
 * has not had; leaveRow hands over the current row and clears its mark. startNewLine scrolls the
 * window alone, teletype the whole screen. useGraphicsGrid has to follow the mode set, because
 * drawing asks the video memory for its mode each time.
 */
#include "console/text_screen.h"

#include <algorithm>
#include <cstdlib>

#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {
VideoMemory& video() { return run().machine.video; }
}  // namespace

bool TextScreen::onGraphicsDisplay() const { return video().mode() == VideoMode::Ega640x350; }

void TextScreen::takeOverDisplay() {
  columns = VideoMemory::kTextColumns;
  rows = VideoMemory::kTextRows;
  windowTop = 1;
  windowBottom = static_cast<uint8_t>(rows - 1);
  const VideoMemory::Cursor cursor = video().cursor();
  row = static_cast<uint8_t>(cursor.row + 1);
  column = static_cast<uint8_t>(cursor.column + 1);
  keyLineShown = false;
  textAttribute = 0x07;
  fillAttribute = 0x07;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c)
      shadow_[(r - 1) * kMaxColumns + c - 1] = video().cellChar(r - 1, c - 1);
  // Text already on the display counts as seen, so flushRow reports none of it until something is
  // printed on its row.
  unwritten_.fill(false);
}

void TextScreen::useGraphicsGrid() {
  columns = 80;
  rows = 25;
  windowTop = 1;
  windowBottom = 24;
  row = 1;
  column = 1;
  fillAttribute = 0;
  shadow_.fill(' ');
  unwritten_.fill(false);
  // Comes after the fill with spaces, which would otherwise wipe the labels from shadow_.
  if (keyLineShown) drawKeyLine();
}

void TextScreen::putCell(int r, int c, uint8_t ch, uint8_t attribute) {
  shadow_[(r - 1) * kMaxColumns + c - 1] = ch;
  if (!onGraphicsDisplay()) {
    video().setCell(r - 1, c - 1, ch, attribute);
    return;
  }
  // The glyph's pixels get the foreground, the rest of the cell attribute 0.
  const uint8_t ink = run().graphicsScreen.foreground;
  const auto& glyph = kFont8x14[ch];
  const int x0 = (c - 1) * kGlyphWidth;
  const int y0 = (r - 1) * kGlyphHeight;
  // Bit 7 of a glyph byte is its leftmost pixel. `attribute` plays no part on this display.
  for (int line = 0; line < kGlyphHeight; ++line)
    for (int b = 0; b < kGlyphWidth; ++b)
      video().setPixel(x0 + b, y0 + line, (glyph[line] & (0x80 >> b)) ? ink : 0);
}

void TextScreen::blankRow(int r) {
  std::fill_n(&shadow_[(r - 1) * kMaxColumns], kMaxColumns, ' ');
  unwritten_[r - 1] = false;
  if (onGraphicsDisplay()) {
    video().fillPixelRows((r - 1) * kGlyphHeight, r * kGlyphHeight, 0);
  } else {
    for (int c = 1; c <= columns; ++c) video().setCell(r - 1, c - 1, ' ', fillAttribute);
  }
}

void TextScreen::scrollRows(int top, int bottom) {
  // Rows count from 1 but the arrays from 0, so `top` used as an index is already the second row:
  // 1 to 24 moves 23 rows up and drops row 1.
  const int count = bottom - top;
  std::copy_n(&shadow_[top * kMaxColumns], count * kMaxColumns, &shadow_[(top - 1) * kMaxColumns]);
  std::copy_n(&unwritten_[top], count, &unwritten_[top - 1]);
  if (onGraphicsDisplay())
    video().movePixelRows(top * kGlyphHeight, (top - 1) * kGlyphHeight, count * kGlyphHeight);
  else
    video().moveTextRows(top, top - 1, count);
  blankRow(bottom);
}

// Reports the row as it stands, marked or not, so it must run before `row` changes or the contents
// scroll.
void TextScreen::leaveRow() {
  run().machine.recording->rowLeft(rowText(row));
  unwritten_[row - 1] = false;
}

void TextScreen::putChar(uint8_t c) {
  // Wrapping waits for the next character: filling column 80 of row 24 leaves `column` at 81 and
  // scrolls nothing until more is printed.
  if (column > columns) startNewLine();
  putCell(row, column, c, textAttribute);
  unwritten_[row - 1] = true;
  ++column;
}

void TextScreen::startNewLine() {
  leaveRow();
  column = 1;
  // Row 25 lies below the window, so a new line there returns to row 24 and scrolls the window,
  // leaving row 25 untouched.
  if (row == rows) row = windowBottom;
  if (row == windowBottom)
    scrollWindow();
  else
    ++row;
}

void TextScreen::scrollWindow() { scrollRows(windowTop, windowBottom); }

void TextScreen::printString(std::string_view text, PrintEnding ending) {
  // A text that does not fit the rest of the row starts on the next one
  // rather than being split.
  const size_t length = text.size();
  const size_t used = column - 1u;
  // With 69 columns used, 11 characters still fit and 12 do not. Moving first also gives the
  // recording the cell where the text really begins.
  if ((length >= 256 || used + length > columns) && used > 0) startNewLine();
  if (!text.empty()) run().machine.recording->printed(row, column, text);
  for (char c : text) putChar(static_cast<uint8_t>(c));
  switch (ending) {
    case PrintEnding::Stay: break;
    case PrintEnding::NewLine: startNewLine(); break;
    case PrintEnding::NextZone: {
      const int c = column - 1;
      // After 5 characters n is 9, so the next item starts at column 15. On 80 columns the last
      // zone starts at 57; from c = 56 on, a new line begins instead.
      const int n = 14 - c % 14;
      if (c + n + 14 <= columns) {
        for (int i = 0; i < n; ++i) putChar(' ');
      } else {
        startNewLine();
      }
      break;
    }
  }
}

void TextScreen::printLong(int32_t value, PrintEnding ending) {
  // A sign position (a space for positive numbers), the digits and a space.
  const int64_t wide = value;
  std::string text = value < 0 ? "-" : " ";
  // Taken in 64 bits because -2147483648 has no positive 32-bit counterpart.
  text += std::to_string(std::llabs(wide));
  text += ' ';
  printString(text, ending);
}

void TextScreen::clearScreen(int16_t how, SourceLocation where) {
  if (how < -1 || how > 2) raiseRuntimeError(5, where);
  if (how == 1) {
    // The graphics only: pixels, not the text position.
    if (onGraphicsDisplay()) {
      video().fillPixelRows(0, VideoMemory::kHeight, 0);
      run().graphicsScreen.resetGraphicsCursor();
    }
    return;
  }
  // 2 clears the window alone; -1 and 0 clear every row, the last one further down because it may
  // hold the key labels.
  const int lastRow = how == 2 ? windowBottom : rows - 1;
  for (int r = how == 2 ? windowTop : 1; r <= lastRow; ++r) blankRow(r);
  if (how != 2) {
    if (onGraphicsDisplay()) {
      video().fillPixelRows(0, VideoMemory::kHeight, 0);
      run().graphicsScreen.resetGraphicsCursor();
    }
    if (keyLineShown)
      drawKeyLine();
    else
      blankRow(rows);
    run().machine.recording->screenCleared();
  }
  row = windowTop;
  column = 1;
}

void TextScreen::moveCursor(std::optional<int16_t> toRow, std::optional<int16_t> toColumn,
                            std::optional<int16_t> visible, std::optional<int16_t> start,
                            std::optional<int16_t> stop, SourceLocation where) {
  // The checks all come before the assignments, so a refused call leaves the position as it was.
  for (const auto& value : {toRow, toColumn, visible, start, stop})
    if (value && (*value < 0 || *value > 255)) raiseRuntimeError(5, where);
  if (visible && *visible > 1) raiseRuntimeError(5, where);
  if ((start && *start > 31) || (stop && *stop > 31) || (stop && !start))
    raiseRuntimeError(5, where);
  if (toRow) {
    const bool inWindow = *toRow >= windowTop && *toRow <= windowBottom;
    const bool belowWindow = *toRow == rows && !keyLineShown;
    if (!inWindow && !belowWindow) raiseRuntimeError(5, where);
  }
  if (toColumn && (*toColumn < 1 || *toColumn > columns)) raiseRuntimeError(5, where);
  if (toRow) row = static_cast<uint8_t>(*toRow);
  if (toColumn) column = static_cast<uint8_t>(*toColumn);
}

int16_t TextScreen::cursorRow() const {
  if (column <= columns) return row;
  // Row full: the row the next character will go to, without scrolling.
  return row < windowBottom ? row + 1 : windowBottom;
}

int16_t TextScreen::cursorColumn() const { return column <= columns ? column : 1; }

void TextScreen::drawKeyLine() {
  // Ten labels of 8 columns: the key number, then its text (no key has
  // one in this program), padded with spaces.
  for (int c = 1; c <= columns; ++c) putCell(rows, c, ' ', textAttribute);
  // Label 10 starts at column (10 - 1) * 8 + 1 = 73. putCell leaves the printing position and the
  // transcript marks alone.
  for (int key = 1; key <= 10; ++key) {
    const std::string number = std::to_string(key);
    for (size_t i = 0; i < number.size(); ++i)
      putCell(rows, (key - 1) * 8 + 1 + static_cast<int>(i), static_cast<uint8_t>(number[i]),
              textAttribute);
  }
}

void TextScreen::showKeyLine(bool shown) {
  keyLineShown = shown;
  if (shown)
    drawKeyLine();
  else
    blankRow(rows);
}

void TextScreen::teletype(uint8_t c) {
  // Keeps the column, and scrolls from row 1, so a key line on row 25 moves up with the rest.
  auto lineFeed = [this] {
    leaveRow();
    if (row >= rows)
      scrollRows(1, rows);
    else
      ++row;
  };
  switch (c) {
    case '\r': column = 1; return;
    case '\n': lineFeed(); return;
    case '\a': return;  // the bell: no report or message of this program holds one
    case '\b':
      // Moves without erasing; from the row-full column 81 it goes to 80.
      if (column > 1) column = static_cast<uint8_t>(std::min<int>(column - 1, columns));
      return;
    default: break;
  }
  // Settles a wrap that putChar left pending; teletype itself wraps at once, below.
  if (column > columns) {
    column = 1;
    lineFeed();
  }
  const uint8_t attribute = onGraphicsDisplay() ? 0 : video().cellAttribute(row - 1, column - 1);
  run().machine.recording->printed(row, column,
                                   std::string_view(reinterpret_cast<const char*>(&c), 1));
  putCell(row, column, c, attribute);
  unwritten_[row - 1] = true;
  if (++column > columns) {
    column = 1;
    lineFeed();
  }
}

std::string TextScreen::rowText(int r) const {
  return std::string(reinterpret_cast<const char*>(&shadow_[(r - 1) * kMaxColumns]), columns);
}

// A second call without new text reports nothing, since leaveRow cleared the mark.
void TextScreen::flushRow() {
  if (row >= 1 && row <= rows && unwritten_[row - 1]) {
    const std::string text = rowText(row);
    if (text.find_first_not_of(' ') != std::string::npos) leaveRow();
  }
}

}  // namespace zimbrook
