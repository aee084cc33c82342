#pragma once

#include <cstdint>
#include <string>

namespace zimbrook {

// How many colours a terminal can show.
enum class ColourDepth : uint8_t {
  Ansi16,      // the 16 ANSI colours (SGR 30-37, 90-97 and 40-47, 100-107)
  Palette256,  // xterm's 256-colour palette (SGR 38;5 / 48;5)
  TrueColour,  // 24-bit (SGR 38;2 / 48;2)
  Monochrome,  // none: the terminal's own two, and reverse video (SGR 7)
};

// The depth to use from COLORTERM (truecolor or 24bit: 24-bit) and the
// number of colours terminfo gives (256 or more: the palette; fewer than 8,
// as for a terminal described without colours: none, whatever COLORTERM
// says).
ColourDepth colourDepthFor(const char* colorterm, int terminfoColours);

// Without colours, whether a cell shows in reverse video: where its
// foreground is darker than its background (the picture's light and dark
// swapped), and for a blank, which shows no foreground, where its
// background is light. The terminal's own colours are taken to be light on
// dark.
bool showsReversed(uint32_t foreground, uint32_t background, bool blank);

// The nearest colour of the 256-colour palette's colour cube and grey ramp
// (16-255; the first 16 differ from terminal to terminal), and of the 16
// ANSI colours (0-15, as the EGA shows them: 0 black, 1 red, 2 green, 3
// brown, 4 blue, 5 magenta, 6 cyan, 7 light grey, 8-15 their bright forms).
int nearestPalette256(uint32_t rgb);
int nearestAnsi16(uint32_t rgb);

// Appends the SGR sequence (ESC [ ... m) that sets both colours; without
// colours, the one that sets reverse video or not, as for a cell that is
// not blank.
void appendColours(std::string& out, ColourDepth depth, uint32_t foreground, uint32_t background);
// Appends the SGR sequence of the terminal's own colours, reversed or not.
void appendReverse(std::string& out, bool reverse);

}  // namespace zimbrook
