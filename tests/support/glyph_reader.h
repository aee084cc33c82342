#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zimbrook {

// Reads one text row of a 640x350 0x00RRGGBB screen back as code page 437
// bytes. Any pixel not equal to `backgroundRgb` counts as ink, and each cell
// must match a font glyph exactly; an unrecognised cell reads as 0x00.
// Where glyphs look identical the printable ASCII code wins, so a blank cell
// is a space. Trailing spaces are removed.
std::string readScreenRow(std::span<const uint32_t> rgb, uint32_t backgroundRgb, int row);

// All 25 rows, as readScreenRow.
std::vector<std::string> readScreenText(std::span<const uint32_t> rgb, uint32_t backgroundRgb);

}  // namespace zimbrook
