/*
 * Draws circles and sets colours through the current run's graphics screen, then checks the result
 * in the machine's video memory, pixel by pixel and palette register by register. The fixture puts
 * the display in graphics mode before each of its tests, and its helpers turn the lit pixels into
 * sets, so an expected shape can be compared whatever order it was drawn in. Small circles are
 * held against exact pixel lists, large ones against the ellipse they should follow. Other cases
 * cover rounding, clipping, colours and the errors that end a run, including what a refused call
 * still changes.
 */
#include "graphics/graphics_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "support/machine_fixture.h"

namespace zimbrook {
namespace {

using Pixel = std::pair<int, int>;  // x, y
using Pixels = std::set<Pixel>;

// The width and height are even, so the middle has 320 columns to its left but 319 to its right,
// and 175 rows above but 174 below. Mirror images of far pixels can therefore fall off the screen.
constexpr int kW = VideoMemory::kWidth, kH = VideoMemory::kHeight;
constexpr GraphicsScreen::Point kMiddle{320, 175};

class GraphicsScreenTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    enterGraphicsMode();
  }
  // Lit means any attribute but 0, so something drawn in colour 0 shows up here as missing pixels.
  static Pixels lit() {
    Pixels set;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (run().machine.video.pixel(x, y) != 0) set.insert({x, y});
    return set;
  }
  static Pixels relativeTo(const Pixels& pixels, GraphicsScreen::Point centre) {
    Pixels set;
    for (auto [x, y] : pixels) set.insert({x - centre.x, y - centre.y});
    return set;
  }
  // Keeps the attribute of each pixel, row by row, so a before-and-after comparison also catches a
  // pixel that changed from one colour to another, which lit() would miss.
  static std::vector<uint8_t> allPixels() {
    std::vector<uint8_t> all;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) all.push_back(run().machine.video.pixel(x, y));
    return all;
  }
  // The offsets a circle of radius r covers, from one drawn in the middle.
  Pixels outline(float r) {
    // Clears the screen before and after: leftovers would count as part of the outline, and the
    // outline itself would count in the caller's next lit(). The circle must fit on the screen
    // around the middle, or the offsets come back already cut.
    run().machine.video.fillPixelRows(0, kH, 0);
    run().graphicsScreen.drawCircle(kMiddle, r, 15);
    const Pixels offsets = relativeTo(lit(), kMiddle);
    run().machine.video.fillPixelRows(0, kH, 0);
    return offsets;
  }
};

// Heights are 187/256 of widths, rounded: radius 1 gives 0.73, so 1 row up and down, and radius 2
// gives 1.46, so also 1. Radius 2 is thus five columns wide but three rows high.
const Pixels kRadius0{{0, 0}};
const Pixels kRadius1{{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
const Pixels kRadius2{{2, 0}, {-2, 0}, {2, 1},  {2, -1},  {-2, 1}, {-2, -1},
                      {1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {0, 1},  {0, -1}};

struct SmallCircle {
  const char* name;
  float radius;
  Pixels offsets;
};

class SmallCircles : public GraphicsScreenTest,
                     public ::testing::WithParamInterface<SmallCircle> {};

TEST_P(SmallCircles, ExactPixelsInTheForeground) {
  const SmallCircle& c = GetParam();
  // Colour 7 differs from the 15 a circle gets when no colour was ever set, so the check shows
  // that the call without a colour uses the current foreground.
  run().graphicsScreen.setColour(7);
  run().graphicsScreen.drawCircle(kMiddle, c.radius);
  const Pixels pixels = lit();
  EXPECT_EQ(relativeTo(pixels, kMiddle), c.offsets);
  for (auto [x, y] : pixels) EXPECT_EQ(run().machine.video.pixel(x, y), 7);
}

// A radius halfway between two whole numbers goes to the even one: 0.5 to 0, 1.5 to 2 and 2.5 to
// 2.
INSTANTIATE_TEST_SUITE_P(GraphicsScreen, SmallCircles,
                         ::testing::Values(SmallCircle{"Zero", 0.0f, kRadius0},
                                           SmallCircle{"HalfIsADot", 0.5f, kRadius0},
                                           SmallCircle{"One", 1.0f, kRadius1},
                                           SmallCircle{"OneAndAHalfIsTwo", 1.5f, kRadius2},
                                           SmallCircle{"Two", 2.0f, kRadius2},
                                           SmallCircle{"TwoAndAHalfIsTwo", 2.5f, kRadius2}),
                         [](const auto& test) { return std::string(test.param.name); });

struct SingleCentre {
  const char* name;
  float x, y;
  int16_t cursorX, cursorY;  // the rounded centre
};

class SingleCentres : public GraphicsScreenTest,
                      public ::testing::WithParamInterface<SingleCentre> {};

TEST_P(SingleCentres, RoundToNearestEven) {
  const SingleCentre& c = GetParam();
  // Radius 0.5 rounds to 0, so the circle is a single dot on the rounded centre. With the centre
  // off the screen nothing is lit, yet the cursor still moves there.
  run().graphicsScreen.drawCircle(c.x, c.y, 0.5f);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, c.cursorX);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, c.cursorY);
  Pixels expected;
  if (c.cursorX >= 0 && c.cursorX < kW && c.cursorY >= 0 && c.cursorY < kH)
    expected.insert({c.cursorX, c.cursorY});
  EXPECT_EQ(lit(), expected);
}

// Ties go to the even neighbour: 639.5 becomes 640, one past the last column, while 638.5 becomes
// 638. Coordinates beyond 16 bits keep their low word: 65541 becomes 5, and 70000 becomes 70000 -
// 65536 = 4464, which is below the screen.
INSTANTIATE_TEST_SUITE_P(
    GraphicsScreen, SingleCentres,
    ::testing::Values(SingleCentre{"RightEdgeTieGoesOff", 639.5f, 100.0f, 640, 100},
                      SingleCentre{"RightEdgeTieStays", 638.5f, 100.0f, 638, 100},
                      SingleCentre{"BottomTieGoesOff", 100.0f, 349.5f, 100, 350},
                      SingleCentre{"BottomTieStays", 100.0f, 348.5f, 100, 348},
                      SingleCentre{"NegativeHalfIsZero", -0.5f, 2.5f, 0, 2},
                      SingleCentre{"NearestNotTruncated", 10.6f, 20.4f, 11, 20},
                      SingleCentre{"LowWordKept", 65536.0f + 5.0f, 70000.0f, 5, 4464}),
    [](const auto& test) { return std::string(test.param.name); });

struct ClipCase {
  const char* name;
  GraphicsScreen::Point centre;
  float radius;
  GraphicsScreen::Rectangle clip;
};

class Clipping : public GraphicsScreenTest, public ::testing::WithParamInterface<ClipCase> {};

// The expected pixels are the whole outline moved to the centre and filtered by the rectangle.
// Comparing complete sets also catches a pixel that ran off one edge and reappeared on the other
// side or in the next row.
TEST_P(Clipping, OnlyThePartInsideAndNoWrapAround) {
  const ClipCase& c = GetParam();
  const Pixels offsets = outline(c.radius);
  Pixels expected;
  for (auto [dx, dy] : offsets) {
    const int x = c.centre.x + dx, y = c.centre.y + dy;
    // All four sides of the rectangle belong to it, so a pixel exactly on right or bottom is still
    // drawn.
    if (x >= c.clip.left && x <= c.clip.right && y >= c.clip.top && y <= c.clip.bottom)
      expected.insert({x, y});
  }
  // The case does cut something off, and leaves something.
  ASSERT_LT(expected.size(), offsets.size());
  ASSERT_FALSE(expected.empty());
  // Must come after outline(), which draws around the middle of the screen under the clip
  // rectangle in force. The rectangle from 100 to 200 would leave it no pixels at all.
  run().graphicsScreen.clipRectangle = c.clip;
  run().graphicsScreen.drawCircle(c.centre, c.radius, 15);
  EXPECT_EQ(lit(), expected);
}

constexpr GraphicsScreen::Rectangle kScreen{0, 0, kW - 1, kH - 1};
INSTANTIATE_TEST_SUITE_P(
    GraphicsScreen, Clipping,
    ::testing::Values(ClipCase{"LeftEdge", {3, 175}, 10.0f, kScreen},
                      ClipCase{"RightEdge", {636, 175}, 10.0f, kScreen},
                      ClipCase{"TopEdge", {320, 2}, 10.0f, kScreen},
                      ClipCase{"BottomEdge", {320, 347}, 10.0f, kScreen},
                      ClipCase{"Corner", {0, 0}, 10.0f, kScreen},
                      ClipCase{"CentreOffScreen", {-5, 349 + 4}, 10.0f, kScreen},
                      ClipCase{"SmallerRectangle", {110, 150}, 30.0f, {100, 100, 200, 200}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(GraphicsScreenTest, LargestScriptCircleMissesAllButOneCorner) {
  // Radius 400 in the middle passes outside the screen everywhere except
  // through the top left pixel; the other corners are a pixel nearer.
  run().graphicsScreen.drawCircle(kMiddle, 400.0f);
  // With rows stretched by 256/187, the top left pixel at offset (-320, -175) is 399.7 from the
  // middle, close enough to 400 to be on the outline. The top right one, at (319, -175), is only
  // 398.9 away and stays inside it.
  EXPECT_EQ(lit(), (Pixels{{0, 0}}));
}

TEST_F(GraphicsScreenTest, CircleCutByTopAndBottomKeepsItsSideArcs) {
  // Radius 300 is 219 high: two side arcs, mirror images, on the ellipse.
  run().graphicsScreen.drawCircle(kMiddle, 300.0f);
  const Pixels pixels = lit();
  const double a = 300, b = 219;
  int quadrants[2][2] = {};
  for (auto [x, y] : pixels) {
    const double dx = x - kMiddle.x, dy = y - kMiddle.y;
    // The value is 1 exactly on the ellipse. The 0.004 allowed is about 1.2 pixels across (0.004 *
    // 300) and 0.9 pixels down (0.004 * 219).
    EXPECT_NEAR(std::sqrt(dx * dx / (a * a) + dy * dy / (b * b)), 1.0, 0.004) << x << "," << y;
    ++quadrants[dx > 0][dy > 0];
    const int mx = 2 * kMiddle.x - x, my = 2 * kMiddle.y - y;
    EXPECT_TRUE(pixels.count({mx, y})) << x << "," << y;
    // Row 0 mirrors to row 350, which is off the screen, so it has no partner to look for. Columns
    // need no such check: 20 to 620 mirror onto themselves.
    if (my < kH) {
      EXPECT_TRUE(pixels.count({x, my})) << x << "," << y;
    }
  }
  // The checks above look only at pixels that are lit, so a missing arc would pass them. This
  // makes sure that each quarter holds a real stretch of the curve.
  for (auto& half : quadrants)
    for (int n : half) EXPECT_GT(n, 100);
  EXPECT_TRUE(pixels.count({20, 175}) && pixels.count({620, 175}));
}

TEST_F(GraphicsScreenTest, LargestRadiusStaysExactFarFromTheCentre) {
  // Radius 32767 with its top on row 175: the arc is almost flat, two rows
  // deep at most across the screen, and nothing else is drawn.
  run().graphicsScreen.drawCircle(GraphicsScreen::Point{320, 175 + 23935}, 32767.0f);
  std::vector<int> perColumn(kW);
  for (auto [x, y] : lit()) {
    EXPECT_GE(y, 175);
    EXPECT_LE(y, 176);
    ++perColumn[x];
  }
  // Every column needs a pixel: the nearly flat arc must cross the whole screen without a gap.
  for (int x = 0; x < kW; ++x) EXPECT_GT(perColumn[x], 0) << x;
  EXPECT_EQ(run().machine.video.pixel(320, 175), 15);
}

TEST_F(GraphicsScreenTest, GrowingCirclesLeaveGapsAndColourZeroUndoesThem) {
  for (int r = 1; r <= 400; ++r)
    run().graphicsScreen.drawCircle(kMiddle, static_cast<float>(r), 15);
  VideoMemory& video = run().machine.video;
  EXPECT_EQ(video.pixel(kMiddle.x, kMiddle.y), 0);
  // Inside radius 100: the ellipse the radius-100 outline bounds.
  int inside = 0, unset = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Stretching the rows by 256/187 undoes the flattening, so the ellipse becomes a plain
      // circle and the distance can be compared with 100.
      const double dx = x - kMiddle.x, dy = (y - kMiddle.y) * 256.0 / 187.0;
      if (dx * dx + dy * dy > 100.0 * 100.0) continue;
      ++inside;
      unset += video.pixel(x, y) == 0;
    }
  }
  const double share = static_cast<double>(unset) / inside;
  EXPECT_GT(share, 0.05);
  EXPECT_LT(share, 0.08);

  // Erasing works because the same centre and radius cover the same pixels again and colour 0
  // replaces what is there. One pixel that differed between the two passes would stay lit.
  for (int r = 1; r <= 400; ++r) run().graphicsScreen.drawCircle(kMiddle, static_cast<float>(r), 0);
  EXPECT_TRUE(lit().empty());
}

struct ColourCase {
  int16_t colour;
  uint8_t attribute;
};

// -1 stands for the foreground, here 3. For the others the low byte is taken first and then
// capped: 256 has low byte 0 and gives 0, 257 gives 1, and 271 has low byte 15, while 255 and
// 32767 both have low byte 255 and give 15.
TEST_F(GraphicsScreenTest, ColourLowByteCappedAtFifteenAndCursorFollows) {
  run().graphicsScreen.setColour(3);
  const ColourCase cases[] = {{-1, 3},   {0, 0},   {9, 9},   {15, 15},  {16, 15},
                              {255, 15}, {256, 0}, {257, 1}, {271, 15}, {32767, 15}};
  int16_t x = 10;
  for (const ColourCase& c : cases) {
    run().machine.video.setPixel(x, 20, 12);  // replaced, not combined
    run().graphicsScreen.drawCircle(GraphicsScreen::Point{x, 20}, 0.0f, c.colour);
    EXPECT_EQ(run().machine.video.pixel(x, 20), c.attribute) << c.colour;
    EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, x);
    EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, 20);
    x += 2;
  }
  EXPECT_EQ(run().graphicsScreen.foreground, 3);
}

struct Refusal {
  const char* name;
  float radius;
  int16_t colour;
  int error;
};

class Refusals : public GraphicsScreenTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    // Graphics mode has to be on before prepareRun(), so that the run finds the display already in
    // it.
    GraphicsScreenTest::SetUp();
    // A run that found the display in this mode leaves it as it is when it
    // ends, so the pixels can be looked at after the refusal.
    prepareRun();
  }
};

TEST_P(Refusals, EndTheRunAndDrawNothing) {
  const Refusal& c = GetParam();
  run().graphicsScreen.setColour(7);
  run().graphicsScreen.drawCircle(kMiddle, 50.0f);
  const std::vector<uint8_t> before = allPixels();
  // A centre other than the first circle's shows that the cursor moves even when the circle is
  // refused. Pixels and foreground must stay as they were.
  const GraphicsScreen::Point centre{300, 160};
  EXPECT_EQ(endsRun([&] { run().graphicsScreen.drawCircle(centre, c.radius, c.colour); }), c.error);
  EXPECT_TRUE(allPixels() == before);
  EXPECT_EQ(run().graphicsScreen.foreground, 7);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, centre.x);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, centre.y);
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Negative zero is refused like any negative radius although it compares equal to 0, so a plain
// "less than 0" test would let it through. With a bad colour and a radius too large, the colour's
// error 5 wins over 6. 32767.5 rounds to the even 32768 and so is already too large.
INSTANTIATE_TEST_SUITE_P(GraphicsScreen, Refusals,
                         ::testing::Values(Refusal{"ColourBelowMinusOne", 10.0f, -2, 5},
                                           Refusal{"ColourFarBelow", 10.0f, -32768, 5},
                                           Refusal{"NegativeRadius", -10.0f, -1, 5},
                                           Refusal{"NegativeZeroRadius", -0.0f, -1, 5},
                                           Refusal{"NegativeInfiniteRadius", -kInfinity, -1, 5},
                                           Refusal{"ColourCheckedBeforeRadius", 40000.0f, -2, 5},
                                           Refusal{"RadiusAbove32767", 40000.0f, -1, 6},
                                           Refusal{"RadiusRoundsAbove32767", 32767.5f, -1, 6},
                                           Refusal{"RadiusBeyond32Bits", 1e30f, 15, 6},
                                           Refusal{"InfiniteRadius", kInfinity, 15, 6}),
                         [](const auto& test) { return std::string(test.param.name); });

using GraphicsScreenOnTextDisplay = MachineTest;  // the display as found at start

// In text mode the refusal also comes after the cursor has moved, and the display mode is left
// alone.
TEST_F(GraphicsScreenOnTextDisplay, CircleIsRefused) {
  EXPECT_EQ(endsRun([] {
              run().graphicsScreen.drawCircle(GraphicsScreen::Point{10, 20}, 5.0f);
            }),
            5);
  EXPECT_EQ(run().machine.video.mode(), VideoMode::Text80x25);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, 10);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, 20);
}

struct Background {
  int value;
  uint32_t seen;
};

// The background goes into palette register 0 as a colour value from 0 to 63. Value 14 is 8 + 6,
// so it shows 0x000055 and 0xAAAA00 together, 0xAAAA55. Value 6 shows 0xAAAA00, unlike the brown
// that attribute 6 gives.
TEST_F(GraphicsScreenTest, BackgroundIsAColourValueNotAnAttribute) {
  const Background cases[] = {{0, 0x000000},  {6, 0xAAAA00},  {8, 0x000055},
                              {14, 0xAAAA55}, {15, 0xAAAAFF}, {63, 0xFFFFFF}};
  for (const Background& c : cases) {
    run().graphicsScreen.setColour(7, c.value);
    EXPECT_EQ(egaColour(run().machine.video.paletteRegister(0)), c.seen) << c.value;
  }
  // Attribute 6 keeps its default brown; only register 0 changes.
  EXPECT_EQ(egaColour(run().machine.video.paletteRegister(6)), 0xAA5500u);
  for (int i = 1; i < VideoMemory::kPaletteSize; ++i)
    EXPECT_EQ(run().machine.video.paletteRegister(i), VideoMemory::kDefaultPalette[i]) << i;
}

// A background change alters what attribute 0 looks like, not the pixels that hold it, so a flash
// and its return need no redrawing.
TEST_F(GraphicsScreenTest, FlashAndBackLeavesThePixels) {
  run().graphicsScreen.setColour(7);
  for (int r = 10; r <= 100; r += 10)
    run().graphicsScreen.drawCircle(kMiddle, static_cast<float>(r));
  const std::vector<uint8_t> before = allPixels();
  run().graphicsScreen.setColour(7, 12);
  run().graphicsScreen.setColour(7, 0);
  EXPECT_TRUE(allPixels() == before);
  EXPECT_EQ(run().machine.video.paletteRegister(0), 0);
  EXPECT_EQ(run().graphicsScreen.foreground, 7);
}

TEST_F(GraphicsScreenTest, SecondModeSetKeepsScreenPaletteAndColours) {
  run().graphicsScreen.setColour(7, 6);
  run().graphicsScreen.drawCircle(kMiddle, 80.0f);
  // The dot takes the cursor away from the middle, so a mode set that put it back there would be
  // noticed.
  run().graphicsScreen.drawCircle(GraphicsScreen::Point{100, 100}, 0.0f);
  const std::vector<uint8_t> before = allPixels();
  run().graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
  EXPECT_TRUE(allPixels() == before);
  EXPECT_EQ(run().machine.video.paletteRegister(0), 6);
  EXPECT_EQ(run().graphicsScreen.foreground, 7);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, 100);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, 100);
}

}  // namespace
}  // namespace zimbrook
