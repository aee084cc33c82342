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

// The picture scaled by nearest neighbour to `width` x `height`, each
// output pixel the source pixel under its middle as the window shows it,
// in 8-bit Y'CbCr 4:2:0 with BT.709's matrix and studio range. Scaled
// twice across, as at 1280x960, each chroma sample covers one source
// column, so colour subsampling blurs no glyph or dot sideways.
struct Yuv420Planes {
  uint8_t* y;
  int yStride;
  uint8_t* cb;
  uint8_t* cr;
  int chromaStride;
};
void pictureToYuv420(const IndexedPicture& picture, int width, int height,
                     const Yuv420Planes& planes);

// The same scaling in RGB, each pixel 0x00RRGGBB (the bytes B, G, R, 0 in
// memory), for a lossless encoder.
void pictureToRgb(const IndexedPicture& picture, int width, int height, uint8_t* rgb, int stride);

// The studio-range BT.709 Y'CbCr of an EGA colour value, as the frames
// hold it.
struct YCbCr {
  uint8_t y, cb, cr;
};
YCbCr videoColour(uint8_t colourValue);

}  // namespace zimbrook
