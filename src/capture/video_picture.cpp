/*
 * Fills a picture from a display state, and packs the difference between two pictures into bytes
 * that rebuild the later from the earlier. Unchanged rows are left out, so changes must be applied
 * in the order they were made, each to the picture it started from.
 */
#include "capture/video_picture.h"

#include <algorithm>
#include <cstring>

namespace zimbrook {

namespace {

constexpr int kWidth = IndexedPicture::kWidth;
constexpr int kHeight = IndexedPicture::kHeight;
constexpr int kPalette = VideoMemory::kPaletteSize;
// A run's length takes one byte, so a 640-pixel row of one value needs three runs: 255, 255 and
// 130.
constexpr int kLongestRun = 255;

}  // namespace

void IndexedPicture::show(const VideoState& state) {
  std::copy(std::begin(state.palette), std::end(state.palette), palette.begin());
  scanOutAttributes(state, attributes);
}

std::vector<uint8_t> pictureChange(const IndexedPicture& before, const IndexedPicture& after) {
  std::vector<uint8_t> change(after.palette.begin(), after.palette.end());
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* was = &before.attributes[size_t(y) * kWidth];
    const uint8_t* row = &after.attributes[size_t(y) * kWidth];
    if (std::memcmp(was, row, kWidth) == 0) continue;
    change.push_back(static_cast<uint8_t>(y));
    // Row numbers reach 349 and take two bytes, low first: 300 is 44, 1.
    change.push_back(static_cast<uint8_t>(y >> 8));
    for (int x = 0; x < kWidth;) {
      int run = 1;
      while (x + run < kWidth && run < kLongestRun && row[x + run] == row[x]) ++run;
      change.push_back(static_cast<uint8_t>(run));
      change.push_back(row[x]);
      x += run;
    }
  }
  return change;
}

void applyPictureChange(const std::vector<uint8_t>& change, IndexedPicture& picture) {
  std::copy_n(change.begin(), kPalette, picture.palette.begin());
  for (size_t at = kPalette; at + 2 <= change.size();) {
    const int y = change[at] | change[at + 1] << 8;
    at += 2;
    uint8_t* row = &picture.attributes[size_t(y) * kWidth];
    // No row length is stored: a row ends when its runs add up to kWidth.
    for (int x = 0; x < kWidth && at + 2 <= change.size(); at += 2) {
      std::fill_n(row + x, change[at], change[at + 1]);
      x += change[at];
    }
  }
}

}  // namespace zimbrook
