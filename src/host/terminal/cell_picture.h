#pragma once

#include <array>
#include <cstdint>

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

inline constexpr int kCellColumns = VideoMemory::kTextColumns;
inline constexpr int kCellRows = VideoMemory::kTextRows;
using CellPicture = std::array<TerminalCell, kCellColumns * kCellRows>;

// The display as 80x25 terminal cells, through the current palette.
//
// The text display: each cell's character as its Unicode glyph (the
// control codes as their symbols), in its attribute's colours; the
// hardware cursor is left to the terminal's own cursor.
//
// The 640x350 display, in cells of 8x14 pixels: a cell that is exactly one
// glyph of the font in one colour over one other (text the program
// printed) is that character in those colours, and a cell of one colour a
// space on it. Any other cell is the braille character of its pixels, 2x4
// dots each covering a block of 4 columns and 3 or 4 rows: a dot is set
// where the block holds a pixel other than the cell's background (its
// most common colour), in the cell's most common other colour.
void pictureCells(const VideoState& state, CellPicture& cells);

}  // namespace zimbrook
