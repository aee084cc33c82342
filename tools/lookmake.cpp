// Draws a 640x350 picture as the colour monitor shows it, on the CPU, from
// the definition the window's and the page's shaders are held to: for the
// tests that hold them to it and for the README's picture.
//
// usage: lookmake PICTURE.png WIDTH HEIGHT OUT.png
//   the monitor look of the picture at WIDTH x HEIGHT output pixels (the
//   4:3 box alone);
// usage: lookmake --side-by-side PICTURE.png X Y W H OUT.png
//   a part of the picture, W x H of its pixels from X, Y, at 4 output pixels
//   a line (1867x1400 for the whole screen): sharp on the left, the monitor
//   look on the right, a grey bar between.

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/png_image.h"
#include "host/monitor_look.h"

namespace {

using zimbrook::monitor::kHeight;
using zimbrook::monitor::kWidth;

constexpr int kSideWidth = 1867, kSideHeight = 1400, kGap = 8;
constexpr uint32_t kGapColour = 0x404040;

int fail(const std::string& what) {
  std::fprintf(stderr, "lookmake: %s\n", what.c_str());
  return 1;
}

int usage() {
  std::fprintf(stderr, "usage: lookmake PICTURE.png WIDTH HEIGHT OUT.png\n"
                       "       lookmake --side-by-side PICTURE.png X Y W H OUT.png\n");
  return 2;
}

bool number(const char* text, int low, int high, int& out) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// The picture, which must be the screen's 640x350.
bool readPicture(const char* path, std::vector<uint32_t>& picture, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    *error = std::string(path) + ": " + image.message;
    return false;
  }
  if (image.width != kWidth || image.height != kHeight) {
    png_image_free(&image);
    *error = std::string(path) + ": " + std::to_string(image.width) + "x" +
             std::to_string(image.height) + ", not the screen's 640x350";
    return false;
  }
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB words on a little-endian machine
  picture.assign(static_cast<size_t>(kWidth) * kHeight, 0);
  if (!png_image_finish_read(&image, nullptr, picture.data(), 0, nullptr)) {
    *error = std::string(path) + ": " + image.message;
    return false;
  }
  for (uint32_t& p : picture) p &= 0xffffff;
  return true;
}

bool write(const char* path, int width, int height, const std::vector<uint32_t>& pixels) {
  std::string error;
  if (zimbrook::writePng(path, width, height, pixels, &error)) return true;
  fail(error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool side = argc > 1 && std::string(argv[1]) == "--side-by-side";
  if (argc != (side ? 8 : 5)) return usage();
  std::vector<uint32_t> picture;
  std::string error;
  if (!readPicture(argv[side ? 2 : 1], picture, &error)) return fail(error);

  if (!side) {
    int width = 0, height = 0;
    if (!number(argv[2], 1, 8192, width) || !number(argv[3], 1, 8192, height))
      return fail("WIDTH and HEIGHT are whole numbers of pixels from 1 to 8192");
    return write(argv[4], width, height, zimbrook::monitor::draw(picture, width, height)) ? 0 : 1;
  }

  int x = 0, y = 0, w = 0, h = 0;
  if (!number(argv[3], 0, kWidth - 1, x) || !number(argv[4], 0, kHeight - 1, y) ||
      !number(argv[5], 1, kWidth - x, w) || !number(argv[6], 1, kHeight - y, h))
    return fail("X Y W H must be a part of the 640x350 picture");
  // The output pixels whose middles fall in the part.
  const auto first = [](int at, int size, int out) { return (at * out + size / 2) / size; };
  const int left = first(x, kWidth, kSideWidth), right = first(x + w, kWidth, kSideWidth);
  const int top = first(y, kHeight, kSideHeight), bottom = first(y + h, kHeight, kSideHeight);
  const std::vector<uint32_t> monitor = zimbrook::monitor::draw(picture, kSideWidth, kSideHeight);
  const int across = right - left, down = bottom - top;
  std::vector<uint32_t> out(static_cast<size_t>(2 * across + kGap) * down, kGapColour);
  for (int oy = 0; oy < down; ++oy)
    for (int ox = 0; ox < across; ++ox) {
      // Sharp: the picture's pixel under the output pixel's middle.
      const int sx = (2 * (left + ox) + 1) * kWidth / (2 * kSideWidth);
      const int sy = (2 * (top + oy) + 1) * kHeight / (2 * kSideHeight);
      const size_t row = static_cast<size_t>(oy) * (2 * across + kGap);
      out[row + ox] = picture[static_cast<size_t>(sy) * kWidth + sx];
      out[row + across + kGap + ox] =
          monitor[static_cast<size_t>(top + oy) * kSideWidth + left + ox];
    }
  return write(argv[7], 2 * across + kGap, down, out) ? 0 : 1;
}
