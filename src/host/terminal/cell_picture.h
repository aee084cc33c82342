#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/video_memory.h"

namespace zimbrook {

// One character cell of a terminal: what it shows and in which colours
// (0x00RRGGBB).
struct TerminalCell {
  char32_t glyph = U' ';
  uint32_t foreground = 0;
  uint32_t background = 0;
  bool operator==(const TerminalCell&) const = default;
};

// The terminal's cursor over the picture: where it is and its shape.
struct TerminalCursor {
  enum class Shape : uint8_t { Underline, Block };
  int row = 0, column = 0;  // in the picture's cells
  Shape shape = Shape::Underline;
  bool operator==(const TerminalCursor&) const = default;
};

inline constexpr int kCellColumns = VideoMemory::kTextColumns;
inline constexpr int kCellRows = VideoMemory::kTextRows;
using CellPicture = std::array<TerminalCell, kCellColumns * kCellRows>;

// A terminal of one row fewer shows a picture of this many rows.
inline constexpr int kShortCellRows = kCellRows - 1;

// Where the display's rows went in a picture: rows [first, first + rows)
// of the display, but for the two at `merged` and the next, which share
// one picture row.
struct PictureRows {
  int rows = kCellRows;
  int first = 0;
  int merged = -1;  // none
  // The picture row that shows display row `row` (the nearest when none
  // does).
  int of(int row) const;
  bool operator==(const PictureRows&) const = default;
};

// The display as 80x25 terminal cells, through the current palette, or as
// 80x24 for a terminal of 24 rows (`rows`); the rows past the picture's
// are blanks.
//
// The text display: each cell's character as its Unicode glyph (the
// control codes as their symbols), in its attribute's colours; the
// hardware cursor is left to the terminal's own cursor. In 24 rows, the
// 24 that hold the cursor (hidden or not): the first 24 unless it is on the
// last row.
//
// The 640x350 display, in cells of 8x14 pixels: a cell that is exactly one
// glyph of the font in one colour over one other (text the program
// printed) is that character in those colours, and a cell of one colour a
// space on it. Any other cell is the braille character of its pixels, 2x4
// dots each covering a block of 4 columns and 3 or 4 rows: a dot is set
// where the block holds a pixel other than the cell's background (its
// most common colour), in the cell's most common other colour. The cursor
// the line editor drew (VideoState::graphicsCursor) is taken out of its
// cell first: the terminal's own cursor shows it.
//
// In 24 rows all of it shows, two neighbouring rows of cells sharing one,
// chosen to lose the least:
// - Where a row is all one colour, it gives way to its neighbour, shown as
//   it is: the pair that loses that colour from the fewest of the
//   neighbour's cells (none when they show it as their background), the
//   lowest of those, since the scenes print from the top.
// - Otherwise the two are drawn as one row of braille, each cell's 8x28
//   pixels in dots of 4 columns by 7 rows: the pair with the least in it,
//   counting a printed character (printable ASCII) as four cells of
//   drawing, so that text stays text while there is a drawing to squeeze
//   instead; again the lowest of equals.
PictureRows pictureCells(const VideoState& state, CellPicture& cells, int rows = kCellRows);

// The cursor over the picture `rows` describes: the hardware cursor while
// the text display shows it, the line editor's on the graphics display;
// none otherwise. A cursor of scan lines [start, stop] is a block when it
// covers half the cell or more (the insert cursor's lower half, the full
// block), an underline when thinner.
std::optional<TerminalCursor> pictureCursor(const VideoState& state, const PictureRows& rows);

}  // namespace zimbrook
