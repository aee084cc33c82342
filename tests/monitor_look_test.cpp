// The monitor look's definition, drawn on the CPU: scan lines where the
// output has room for them and none where it has not, the sharp picture's
// brightness, black kept black and the colours' hues kept.

#include "host/monitor_look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "machine/font.h"
#include "machine/video_memory.h"

namespace zimbrook {
namespace {

using monitor::kHeight;
using monitor::kWidth;

constexpr uint32_t kLightGrey = egaColour(7);

// The 16 colours of the default palette.
std::vector<uint32_t> egaColours() {
  std::vector<uint32_t> colours;
  for (uint8_t i = 0; i < 16; ++i) colours.push_back(egaColour((i & 7) | ((i & 8) ? 0x38 : 0)));
  return colours;
}

std::vector<uint32_t> filled(uint32_t colour) {
  return std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, colour);
}

// Text as the program prints it: light grey glyphs on black, over the
// middle of the screen.
std::vector<uint32_t> textScreen() {
  std::vector<uint32_t> picture = filled(0);
  const char* line = "No...not a 3...  The quick brown fox jumps over the lazy dog. 0123456789";
  for (int row = 8; row < 16; ++row)
    for (int column = 0; line[column]; ++column) {
      const auto& glyph = kFont8x14[static_cast<uint8_t>(line[column])];
      for (int y = 0; y < kGlyphHeight; ++y)
        for (int x = 0; x < kGlyphWidth; ++x)
          if (glyph[y] & (0x80 >> x))
            picture[static_cast<size_t>(row * kGlyphHeight + y) * kWidth + column * 8 + x] =
                kLightGrey;
    }
  return picture;
}

struct Light {
  double r = 0, g = 0, b = 0;
  double luminance() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

double linear(uint32_t pixel, int shift) {
  return monitor::linearFromSrgb(static_cast<float>((pixel >> shift) & 0xff) / 255.0f);
}

// The mean light of some pixels (linear, as the eye adds it up).
Light meanLight(const std::vector<uint32_t>& pixels) {
  Light sum;
  for (uint32_t p : pixels) {
    sum.r += linear(p, 16);
    sum.g += linear(p, 8);
    sum.b += linear(p, 0);
  }
  const double n = static_cast<double>(pixels.size());
  return {sum.r / n, sum.g / n, sum.b / n};
}

// Hue in degrees, of light with some colour in it.
double hue(const Light& l) {
  return std::atan2(std::sqrt(3.0) * (l.g - l.b), 2 * l.r - l.g - l.b) * 180.0 / M_PI;
}

// Each output row's mean luminance.
std::vector<double> rowLight(const std::vector<uint32_t>& out, int width, int height) {
  std::vector<double> rows(height);
  for (int y = 0; y < height; ++y) {
    double sum = 0;
    for (int x = 0; x < width; ++x) {
      const uint32_t p = out[static_cast<size_t>(y) * width + x];
      sum += Light{linear(p, 16), linear(p, 8), linear(p, 0)}.luminance();
    }
    rows[y] = sum / width;
  }
  return rows;
}

// The picture's 4:3 box at this many output pixels a line.
struct Size {
  int width, height;
};
Size atPixelsPerLine(double pixels) {
  const int height = static_cast<int>(std::lround(pixels * kHeight));
  return {height * 4 / 3, height};
}

TEST(MonitorLook, ScanLinesShowWithTheLinesPeriodWhereThereIsRoom) {
  for (uint32_t colour : {kLightGrey, egaColour(0x3f), egaColour(1), egaColour(0x38)}) {
    SCOPED_TRACE(::testing::Message() << std::hex << colour);
    const Size size = atPixelsPerLine(4);
    const auto rows =
        rowLight(monitor::draw(filled(colour), size.width, size.height), size.width, size.height);
    // Away from the top and bottom edges, where the glow spreads off the picture.
    for (int y = 32; y + 4 < size.height - 32; ++y)
      EXPECT_NEAR(rows[y], rows[y + 4], 1e-3 * rows[y + 4]) << "row " << y;
    for (int line = 8; line < kHeight - 8; ++line) {
      const int first = 4 * line;
      // Darkest at a line's two edge rows, brightest at its middle two.
      EXPECT_LT(rows[first], 0.9 * rows[first + 1]) << "line " << line;
      EXPECT_LT(rows[first + 3], 0.9 * rows[first + 2]) << "line " << line;
    }
  }
}

TEST(MonitorLook, BelowThreePixelsALineTheScanLinesFadeAndAreGoneAtTwo) {
  const auto picture = filled(kLightGrey);
  auto contrast = [&](double pixelsPerLine) {
    const Size size = atPixelsPerLine(pixelsPerLine);
    const auto rows =
        rowLight(monitor::draw(picture, size.width, size.height), size.width, size.height);
    double low = 1, high = 0;
    for (int y = 8; y < size.height - 8; ++y) {
      low = std::min(low, rows[y]);
      high = std::max(high, rows[y]);
    }
    return (high - low) / high;
  };
  EXPECT_LT(contrast(2), 0.005) << "evenly lit rows at 2 pixels a line";
  EXPECT_LT(contrast(1.5), 0.005);
  EXPECT_LT(contrast(1), 0.005);
  const double at25 = contrast(2.5), at3 = contrast(3), at4 = contrast(4);
  EXPECT_GT(at25, 0.05);
  EXPECT_LT(at25, at3) << "the lines fade in between 2 and 3 pixels a line";
  EXPECT_GT(at3, 0.3);
  EXPECT_GT(at4, 0.3);
  EXPECT_EQ(monitor::scanLineStrength(3 * kHeight), 1.0f);
  EXPECT_EQ(monitor::scanLineStrength(2 * kHeight), 0.0f);
}

TEST(MonitorLook, KeepsTheSharpPicturesBrightnessBlackAndHues) {
  for (double pixelsPerLine : {1.0, 2.0, 2.74, 4.0}) {
    const Size size = atPixelsPerLine(pixelsPerLine);
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    // Flat fields, away from the edges, where light spreads off the picture.
    // Across a field nothing changes, so a narrow box shows all of it.
    const int width = 160;
    for (uint32_t colour : egaColours()) {
      SCOPED_TRACE(::testing::Message() << std::hex << colour);
      const auto out = monitor::draw(filled(colour), width, size.height);
      std::vector<uint32_t> middle;
      for (int y = size.height / 4; y < size.height * 3 / 4; ++y)
        for (int x = width / 4; x < width * 3 / 4; ++x)
          middle.push_back(out[static_cast<size_t>(y) * width + x]);
      const Light shown = meanLight(middle), sharp = meanLight({colour});
      if (colour == 0) {
        EXPECT_EQ(out, std::vector<uint32_t>(out.size(), 0u)) << "black stays black";
        continue;
      }
      EXPECT_NEAR(shown.luminance(), sharp.luminance(), 0.1 * sharp.luminance());
      const bool grey = sharp.r == sharp.g && sharp.g == sharp.b;
      if (grey) {
        for (uint32_t p : middle)
          ASSERT_TRUE(((p >> 16) & 0xff) == (p & 0xff) && ((p >> 8) & 0xff) == (p & 0xff))
              << "grey stays grey: " << std::hex << p;
      } else {
        EXPECT_NEAR(hue(shown), hue(sharp), 1.0);
      }
    }
  }
}

TEST(MonitorLook, TextKeepsItsBrightnessAndGlowsOnlyNearItsStrokes) {
  const auto picture = textScreen();
  const Light sharp = meanLight(picture);
  for (double pixelsPerLine : {2.0, 4.0}) {
    const Size size = atPixelsPerLine(pixelsPerLine);
    const auto out = monitor::draw(picture, size.width, size.height);
    EXPECT_NEAR(meanLight(out).luminance(), sharp.luminance(), 0.1 * sharp.luminance());
    // Black where no stroke is near enough to glow: above and below the text.
    const int reach = monitor::kGlowReachDown + 2;
    for (int y = 0; y < size.height; ++y) {
      const int line = y * kHeight / size.height;
      if (line >= 8 * kGlyphHeight - reach && line < 16 * kGlyphHeight + reach) continue;
      for (int x = 0; x < size.width; ++x)
        ASSERT_EQ(out[static_cast<size_t>(y) * size.width + x], 0u) << x << "," << y;
    }
  }
}

TEST(MonitorLook, ASingleDotKeepsItsColourAtItsMiddle) {
  // A lone white dot on black: its middle still at full light, its light
  // spread softly around, not squarely.
  std::vector<uint32_t> picture = filled(0);
  picture[static_cast<size_t>(175) * kWidth + 320] = 0xffffff;
  const Size size = atPixelsPerLine(4);
  const auto out = monitor::draw(picture, size.width, size.height);
  const int cx = static_cast<int>(320.5 * size.width / kWidth);
  const int cy = 175 * 4 + 2;
  auto at = [&](int x, int y) { return out[static_cast<size_t>(y) * size.width + x] & 0xff; };
  EXPECT_GE(at(cx, cy), 0xe0u);
  // Across, half way between its middle and the next dot's: dimmer but lit.
  const int half = static_cast<int>(std::lround(0.5 * size.width / kWidth));
  EXPECT_LT(at(cx + 2 * half, cy), at(cx, cy));
  EXPECT_GT(at(cx + 2 * half, cy), 0u);
}

}  // namespace
}  // namespace zimbrook
