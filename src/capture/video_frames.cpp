/*
 * Turns a picture of palette attributes into pixels for an encoder, as Y'CbCr planes or packed
 * RGB. Both conversions first work out the colour of each palette entry and the source row and
 * column behind each output row and column, so the pixel loops only look values up. An output row
 * showing the same source row as the one above is copied from it, so rows are filled from the top
 * down.
 */
#include "capture/video_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace zimbrook {

namespace {

constexpr int kWidth = IndexedPicture::kWidth;
constexpr int kHeight = IndexedPicture::kHeight;
constexpr int kPalette = VideoMemory::kPaletteSize;

// Rounded and clamped before the cast, since a value past 255 would wrap in a byte.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// The source row each output row shows, for one output height.
std::vector<int> sourceRows(int height) {
  std::vector<int> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[size_t(y)] = sourcePixelUnder(y, height, kHeight);
  return rows;
}

std::vector<int> sourceColumns(int width) {
  std::vector<int> columns(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) columns[size_t(x)] = sourcePixelUnder(x, width, kWidth);
  return columns;
}

}  // namespace

YCbCr videoColour(uint8_t colourValue) {
  constexpr double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
  const uint32_t rgb = egaColour(colourValue);
  const double r = (rgb >> 16 & 0xFF) / 255.0, g = (rgb >> 8 & 0xFF) / 255.0,
               b = (rgb & 0xFF) / 255.0;
  const double luma = kr * r + kg * g + kb * b;
  // The divisors bring each colour difference to between -0.5 and 0.5, so chroma spans 16 to 240:
  // pure blue has luma 0.0722, and its difference of 0.9278 over 1.8556 gives 0.5, a Cb of 240.
  // White gives 235, 128, 128.
  return {clampByte(16 + 219 * luma), clampByte(128 + 224 * (b - luma) / (2 * (1 - kb))),
          clampByte(128 + 224 * (r - luma) / (2 * (1 - kr)))};
}

void pictureToYuv420(const IndexedPicture& picture, int width, int height,
                     const Yuv420Planes& planes) {
  // Attributes index these tables unchecked, so each must be below kPalette.
  uint8_t lumaOf[kPalette], cbOf[kPalette], crOf[kPalette];
  for (int i = 0; i < kPalette; ++i) {
    const YCbCr c = videoColour(picture.palette[size_t(i)]);
    lumaOf[i] = c.y;
    cbOf[i] = c.cb;
    crOf[i] = c.cr;
  }
  const std::vector<int> rows = sourceRows(height);
  const std::vector<int> columns = sourceColumns(width);
  const uint8_t* source = picture.attributes.data();
  for (int y = 0; y < height; ++y) {
    uint8_t* out = planes.y + ptrdiff_t(y) * planes.yStride;
    if (y > 0 && rows[size_t(y)] == rows[size_t(y) - 1]) {
      std::memcpy(out, out - planes.yStride, size_t(width));
      continue;
    }
    const uint8_t* in = source + size_t(rows[size_t(y)]) * kWidth;
    for (int x = 0; x < width; ++x) out[x] = lumaOf[in[columns[size_t(x)]]];
  }
  // Each chroma sample is the mean of the two by two pixels it covers.
  for (int y = 0; y < height / 2; ++y) {
    // Read from the source through the same maps as the luma. The halves round down, so an odd
    // height or width leaves its last row or column without a chroma sample.
    const uint8_t* upper = source + size_t(rows[size_t(2 * y)]) * kWidth;
    const uint8_t* lower = source + size_t(rows[size_t(2 * y + 1)]) * kWidth;
    uint8_t* cb = planes.cb + ptrdiff_t(y) * planes.chromaStride;
    uint8_t* cr = planes.cr + ptrdiff_t(y) * planes.chromaStride;
    for (int x = 0; x < width / 2; ++x) {
      const uint8_t a = upper[columns[size_t(2 * x)]], b = upper[columns[size_t(2 * x + 1)]];
      const uint8_t c = lower[columns[size_t(2 * x)]], d = lower[columns[size_t(2 * x + 1)]];
      // Adding 2 rounds to the nearest: 128, 128, 128 and 131 sum to 515 and give 129, not 128.
      cb[x] = static_cast<uint8_t>((cbOf[a] + cbOf[b] + cbOf[c] + cbOf[d] + 2) / 4);
      cr[x] = static_cast<uint8_t>((crOf[a] + crOf[b] + crOf[c] + crOf[d] + 2) / 4);
    }
  }
}

void pictureToRgb(const IndexedPicture& picture, int width, int height, uint8_t* rgb, int stride) {
  uint32_t colourOf[kPalette];
  for (int i = 0; i < kPalette; ++i) colourOf[i] = egaColour(picture.palette[size_t(i)]);
  const std::vector<int> rows = sourceRows(height);
  const std::vector<int> columns = sourceColumns(width);
  for (int y = 0; y < height; ++y) {
    uint8_t* out = rgb + ptrdiff_t(y) * stride;
    if (y > 0 && rows[size_t(y)] == rows[size_t(y) - 1]) {
      std::memcpy(out, out - stride, size_t(width) * 4);
      continue;
    }
    const uint8_t* in = picture.attributes.data() + size_t(rows[size_t(y)]) * kWidth;
    for (int x = 0; x < width; ++x) {
      const uint32_t c = colourOf[in[columns[size_t(x)]]];
      // Stored byte by byte, so the order does not depend on the machine's: 0x00AA5500 becomes 00,
      // 55, AA, 00.
      out[4 * x] = static_cast<uint8_t>(c);
      out[4 * x + 1] = static_cast<uint8_t>(c >> 8);
      out[4 * x + 2] = static_cast<uint8_t>(c >> 16);
      out[4 * x + 3] = 0;
    }
  }
}

}  // namespace zimbrook
