#pragma once

#include <array>
#include <cstdint>

namespace zimbrook {

constexpr int kGlyphWidth = 8, kGlyphHeight = 14;

// The 8x14 text-mode font, indexed by code page 437 code. Each glyph is 14
// rows top to bottom; bit 7 of a row byte is the leftmost pixel. Generated at
// build time by tools/fontgen.
extern const std::array<std::array<uint8_t, kGlyphHeight>, 256> kFont8x14;

}  // namespace zimbrook
