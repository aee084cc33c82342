#pragma once

#include <cstdint>

#include "capture/video_picture.h"

namespace zimbrook {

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
