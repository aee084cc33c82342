#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/video_memory.h"

namespace zimbrook {

// The screen as a video frame is made from it: the attribute of each of
// the 640x350 pixels and the colour value (0-63) the palette gives each
// attribute. A palette change, such as a flash of the background, is then
// 16 bytes.
struct IndexedPicture {
  static constexpr int kWidth = VideoMemory::kWidth;
  static constexpr int kHeight = VideoMemory::kHeight;

  IndexedPicture() : attributes(size_t{kWidth} * kHeight, 0) {
    std::copy(std::begin(VideoMemory::kDefaultPalette), std::end(VideoMemory::kDefaultPalette),
              palette.begin());
  }
  // Made what the copy of the display shows.
  void show(const VideoState& state);

  std::array<uint8_t, VideoMemory::kPaletteSize> palette{};
  std::vector<uint8_t> attributes;  // row-major

  friend bool operator==(const IndexedPicture&, const IndexedPicture&) = default;
};

// What changed from one picture to the next, compact enough to queue
// thousands while an encoder is behind: the palette, then for each row
// that changed its number and its attributes as runs of one value.
std::vector<uint8_t> pictureChange(const IndexedPicture& before, const IndexedPicture& after);
// `picture` as `before` was made into what pictureChange() took it to.
void applyPictureChange(const std::vector<uint8_t>& change, IndexedPicture& picture);

}  // namespace zimbrook
