#include "capture/video_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "capture/video_frames.h"

namespace zimbrook {
namespace {

constexpr int kWidth = IndexedPicture::kWidth;
constexpr int kHeight = IndexedPicture::kHeight;

void setPixel(IndexedPicture& p, int x, int y, uint8_t attribute) {
  p.attributes[size_t(y) * kWidth + size_t(x)] = attribute;
}

// A screen of text-like rows: glyph-sized runs of ink on the first rows.
IndexedPicture textScreen() {
  IndexedPicture p;
  for (int y = 0; y < 14 * 3; ++y)
    for (int x = 0; x < kWidth; ++x)
      if ((x / 3 + y / 2) % 4 == 0) setPixel(p, x, y, 7);
  return p;
}

struct ChangeCase {
  const char* name;
  std::function<void(IndexedPicture&)> change;
  size_t mostBytes;  // what the change may take at most
};

class PictureChanges : public ::testing::TestWithParam<ChangeCase> {};

// Whatever changed, the next picture is made again from the one before and
// the change, and a change that touches little takes little: the palette
// alone is its 16 bytes.
TEST_P(PictureChanges, RemakeTheNextPictureAndStaySmall) {
  const IndexedPicture before = textScreen();
  IndexedPicture after = before;
  GetParam().change(after);
  const std::vector<uint8_t> change = pictureChange(before, after);
  EXPECT_LE(change.size(), GetParam().mostBytes);
  IndexedPicture remade = before;
  applyPictureChange(change, remade);
  EXPECT_TRUE(remade == after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureChanges,
    ::testing::Values(
        ChangeCase{"Nothing", [](IndexedPicture&) {}, 16},
        ChangeCase{"TheBackgroundFlashes", [](IndexedPicture& p) { p.palette[0] = 4; }, 16},
        // A row takes its number and runs of at most 255 of a value.
        ChangeCase{"ADot", [](IndexedPicture& p) { setPixel(p, 300, 200, 12); }, 16 + 2 + 5 * 2},
        ChangeCase{"ACircleRowByRow",
                   [](IndexedPicture& p) {
                     for (int y = 50; y < 300; ++y) {
                       setPixel(p, 320 - (y - 50) / 2, y, 15);
                       setPixel(p, 320 + (y - 50) / 2, y, 15);
                     }
                   },
                   16 + 250 * (2 + 9 * 2)},
        ChangeCase{"ANewLineOfText",
                   [](IndexedPicture& p) {
                     for (int y = 100; y < 114; ++y)
                       for (int x = 0; x < kWidth; x += 2) setPixel(p, x, y, 7);
                   },
                   16 + 14 * (2 + 2 * kWidth)},
        ChangeCase{"EveryPixelAtRandom",
                   [](IndexedPicture& p) {
                     std::mt19937 random(7);
                     for (uint8_t& a : p.attributes) a = static_cast<uint8_t>(random() % 16);
                   },
                   16 + kHeight*(2 + 2 * kWidth)},
        ChangeCase{
            "LongRunsOfOneValue",
            [](IndexedPicture& p) { std::fill(p.attributes.begin(), p.attributes.end(), 9); },
            16 + kHeight*(2 + 2 * 3)}),
    [](const auto& test) { return std::string(test.param.name); });

// What a 1280x960 frame shows at (x, y): the source pixel under its middle.
int sourceColumn(int x) { return (2 * x + 1) * kWidth / (2 * 1280); }
int sourceRow(int y) { return (2 * y + 1) * kHeight / (2 * 960); }

// One bright red dot on black, and a row of them: luma shows each source
// pixel where the window shows it, and each chroma sample covers a single
// source column, so the dots' colour is in their own column and no other.
TEST(VideoPictureTest, FramesShowEachPixelWhereTheWindowDoesAndColourStaysInItsColumn) {
  IndexedPicture picture;
  picture.palette[12] = 60;  // bright red
  setPixel(picture, 101, 175, 12);
  for (int x = 400; x < 410; x += 2) setPixel(picture, x, 20, 12);
  const int width = 1280, height = 960;
  std::vector<uint8_t> y(size_t(width) * height), cb(size_t(width / 2) * height / 2), cr(cb.size());
  pictureToYuv420(picture, width, height, {y.data(), width, cb.data(), cr.data(), width / 2});

  const YCbCr black = videoColour(0), red = videoColour(60);
  EXPECT_EQ(black.y, 16);
  EXPECT_EQ(black.cb, 128);
  EXPECT_EQ(black.cr, 128);
  EXPECT_EQ(videoColour(63).y, 235) << "white";
  EXPECT_GT(red.cr, 200);
  size_t misplaced = 0;
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column) {
      const uint8_t shown =
          picture.attributes[size_t(sourceRow(row)) * kWidth + size_t(sourceColumn(column))];
      misplaced += y[size_t(row) * width + size_t(column)] != (shown == 12 ? red.y : black.y);
    }
  EXPECT_EQ(misplaced, 0u);
  for (int row = 0; row < height / 2; ++row)
    for (int column = 0; column < width / 2; ++column) {
      const bool dotted = [&] {
        for (int r : {sourceRow(2 * row), sourceRow(2 * row + 1)})
          if (picture.attributes[size_t(r) * kWidth + size_t(column)] == 12) return true;
        return false;
      }();
      const uint8_t value = cr[size_t(row) * (width / 2) + size_t(column)];
      if (dotted)
        EXPECT_GT(value, 160) << "the dot's colour at " << column << ", " << row;
      else
        EXPECT_EQ(value, 128) << "colour smeared to " << column << ", " << row;
    }
}

// The lossless kind's frames are the screen's own colours.
TEST(VideoPictureTest, RgbFramesHoldTheScreensColours) {
  IndexedPicture picture;
  setPixel(picture, 639, 349, 14);  // yellow, the last pixel
  const int width = 1280, height = 960;
  std::vector<uint8_t> rgb(size_t(width) * height * 4);
  pictureToRgb(picture, width, height, rgb.data(), width * 4);
  const uint8_t* last = &rgb[rgb.size() - 4];
  const uint32_t yellow = egaColour(VideoMemory::kDefaultPalette[14]);
  EXPECT_EQ(last[0], yellow & 0xFF);
  EXPECT_EQ(last[1], yellow >> 8 & 0xFF);
  EXPECT_EQ(last[2], yellow >> 16 & 0xFF);
  EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0) << "black elsewhere";
}

}  // namespace
}  // namespace zimbrook
