/*
 * Turns 0x00RRGGBB colours into the escape sequences for a terminal's colour depth. colourDepthFor
 * picks the depth, and appendColours then writes a foreground and background pair as exact
 * components, as the nearest entries of the 256-colour palette or as the nearest of the 16 ANSI
 * colours. Without colour the pair shrinks to normal or reverse video, chosen by brightness. No
 * state is kept between calls: output is appended to the caller's string.
 */
#include "host/terminal/terminal_colours.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace zimbrook {

namespace {

int red(uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xFF); }
int green(uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xFF); }
int blue(uint32_t rgb) { return static_cast<int>(rgb & 0xFF); }

// The squared distance is enough for comparing, and its largest value, 3 * 255 * 255 = 195075,
// fits an int.
int distance(uint32_t a, uint32_t b) {
  const int dr = red(a) - red(b), dg = green(a) - green(b), db = blue(a) - blue(b);
  return dr * dr + dg * dg + db * db;
}

// The levels of each component in the 6x6x6 colour cube.
constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// A tie keeps the lower level: 115 is 20 away from both 95 and 135 and gives 95.
int nearestCubeLevel(int component) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - component) < std::abs(kCubeLevels[best] - component)) best = i;
  return best;
}

// The 16 colours as the EGA shows them, in ANSI order.
constexpr uint32_t kAnsi16[16] = {
    0x000000, 0xAA0000, 0x00AA00, 0xAA5500, 0x0000AA, 0xAA00AA, 0x00AAAA, 0xAAAAAA,
    0x555555, 0xFF5555, 0x55FF55, 0xFFFF55, 0x5555FF, 0xFF55FF, 0x55FFFF, 0xFFFFFF,
};

void appendNumber(std::string& out, int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The decimal digits of 0-255, for the components of 24-bit colours,
// which are many in a frame that changes all over.
struct ByteDigits {
  // Not NUL-terminated; `length` says how many are used.
  char text[3];
  uint8_t length;
};
constexpr std::array<ByteDigits, 256> kByteDigits = [] {
  std::array<ByteDigits, 256> digits{};
  for (int n = 0; n < 256; ++n) {
    ByteDigits& d = digits[n];
    if (n >= 100) d.text[d.length++] = static_cast<char>('0' + n / 100);
    // Tests the number, not the digit, so that 105 keeps its middle zero while 7 gets no leading
    // ones.
    if (n >= 10) d.text[d.length++] = static_cast<char>('0' + n / 10 % 10);
    d.text[d.length++] = static_cast<char>('0' + n % 10);
  }
  return digits;
}();

void appendRgb(std::string& out, uint32_t rgb) {
  // "255;255;255" at most.
  char text[11];
  size_t length = 0;
  for (const int component : {red(rgb), green(rgb), blue(rgb)}) {
    const ByteDigits& d = kByteDigits[component];
    if (length > 0) text[length++] = ';';
    for (int i = 0; i < d.length; ++i) text[length++] = d.text[i];
  }
  out.append(text, length);
}

}  // namespace

ColourDepth colourDepthFor(const char* colorterm, int terminfoColours) {
  // Comes before the look at `colorterm`, so "truecolor" can't give colour to a terminal whose
  // terminfo has fewer than 8, or a negative count.
  if (terminfoColours < 8) return ColourDepth::Monochrome;
  if (colorterm &&
      (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColourDepth::TrueColour;
  return terminfoColours >= 256 ? ColourDepth::Palette256 : ColourDepth::Ansi16;
}

bool showsReversed(uint32_t foreground, uint32_t background, bool blank) {
  // Luma, in thousandths (ITU-R BT.601's weights).
  const auto luma = [](uint32_t rgb) {
    return 299 * red(rgb) + 587 * green(rgb) + 114 * blue(rgb);
  };
  // A blank shows only its background, so that alone decides: 0xAAAAAA has luma 170000 and is
  // reversed.
  if (blank) return luma(background) >= 128 * 1000;
  return luma(foreground) < luma(background);
}

// The leading 0 clears earlier attributes, so reverse video doesn't linger.
void appendReverse(std::string& out, bool reverse) { out += reverse ? "\x1b[0;7m" : "\x1b[0m"; }

int nearestPalette256(uint32_t rgb) {
  const int r = nearestCubeLevel(red(rgb)), g = nearestCubeLevel(green(rgb)),
            b = nearestCubeLevel(blue(rgb));
  // The cube starts at entry 16 and the 24 greys at 232. For 0x555555 the cube offers entry 59 at
  // distance 300, but grey 88 is only 27 away, so the result is 240.
  int best = 16 + 36 * r + 6 * g + b;
  const uint32_t cube = static_cast<uint32_t>(kCubeLevels[r]) << 16 |
                        static_cast<uint32_t>(kCubeLevels[g]) << 8 |
                        static_cast<uint32_t>(kCubeLevels[b]);
  int bestDistance = distance(rgb, cube);
  for (int i = 0; i < 24; ++i) {
    const uint32_t level = static_cast<uint32_t>(8 + 10 * i);
    const int d = distance(rgb, level << 16 | level << 8 | level);
    if (d < bestDistance) {
      bestDistance = d;
      best = 232 + i;
    }
  }
  return best;
}

int nearestAnsi16(uint32_t rgb) {
  int best = 0;
  for (int i = 1; i < 16; ++i)
    if (distance(rgb, kAnsi16[i]) < distance(rgb, kAnsi16[best])) best = i;
  return best;
}

void appendColours(std::string& out, ColourDepth depth, uint32_t foreground, uint32_t background) {
  if (depth == ColourDepth::Monochrome) {
    appendReverse(out, showsReversed(foreground, background, false));
    return;
  }
  // Sets the two colours only; unlike the monochrome path, it resets no other attribute.
  out += "\x1b[";
  switch (depth) {
    case ColourDepth::TrueColour:
      out += "38;2;";
      appendRgb(out, foreground);
      out += ";48;2;";
      appendRgb(out, background);
      break;
    case ColourDepth::Palette256:
      out += "38;5;";
      appendNumber(out, nearestPalette256(foreground));
      out += ";48;5;";
      appendNumber(out, nearestPalette256(background));
      break;
    case ColourDepth::Monochrome: break;
    case ColourDepth::Ansi16: {
      const int fg = nearestAnsi16(foreground), bg = nearestAnsi16(background);
      // The first eight colours and the bright eight have separate code ranges: foreground 12
      // becomes 94, background 4 becomes 44.
      appendNumber(out, fg < 8 ? 30 + fg : 90 + fg - 8);
      out += ';';
      appendNumber(out, bg < 8 ? 40 + bg : 100 + bg - 8);
      break;
    }
  }
  out += 'm';
}

}  // namespace zimbrook
