#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/source_location.h"

namespace zimbrook {

// How a printed item ends.
enum class PrintEnding : uint8_t { Stay, NewLine, NextZone };

// The character grid the script writes on, on the text display found at
// start and on the 640x350 display, where each character is drawn as an
// 8x14 glyph over the pixels. Rows and columns count from 1; column
// `columns` + 1 is the row-full state.
class TextScreen {
 public:
  uint8_t columns = 80;
  uint8_t rows = 25;
  uint8_t windowTop = 1;
  uint8_t windowBottom = 24;
  uint8_t row = 1;
  uint8_t column = 1;
  bool keyLineShown = false;
  uint8_t textAttribute = 0x07;
  uint8_t fillAttribute = 0x07;

  // Takes over the text display as found: its size and cursor position.
  void takeOverDisplay();
  // The grid of the 640x350 display, set up by a mode set.
  void useGraphicsGrid();

  void printString(std::string_view text, PrintEnding ending);
  void printLong(int32_t value, PrintEnding ending);
  // how: -1 when none is given.
  void clearScreen(int16_t how = -1, SourceLocation where = SourceLocation::current());
  void moveCursor(std::optional<int16_t> toRow, std::optional<int16_t> toColumn,
                  std::optional<int16_t> visible = std::nullopt,
                  std::optional<int16_t> start = std::nullopt,
                  std::optional<int16_t> stop = std::nullopt,
                  SourceLocation where = SourceLocation::current());
  int16_t cursorRow() const;
  int16_t cursorColumn() const;

  void putChar(uint8_t c);
  void startNewLine();
  void scrollWindow();

  // The function-key label line on row 25.
  void showKeyLine(bool shown);

  // The operating system's teletype output, used for error reports: it
  // knows carriage return, line feed, backspace and bell, wraps at once
  // after column 80 and scrolls the whole screen below row 25.
  void teletype(uint8_t c);

  // The characters of a row (from 1) as they stand, code page 437.
  std::string rowText(int r) const;
  // Hands the transcript the row holding the printing position, if it has
  // text the transcript has not seen yet.
  void flushRow();

 private:
  bool onGraphicsDisplay() const;
  void putCell(int r, int c, uint8_t ch, uint8_t attribute);
  void blankRow(int r);
  void scrollRows(int top, int bottom);
  void drawKeyLine();
  void leaveRow();

  static constexpr int kMaxColumns = 80;
  static constexpr int kMaxRows = 25;
  std::array<uint8_t, kMaxColumns * kMaxRows> shadow_{};
  std::array<bool, kMaxRows> unwritten_{};
};

}  // namespace zimbrook
