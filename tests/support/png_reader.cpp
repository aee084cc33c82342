/*
 * Loads a PNG with libpng's simplified API, in one fixed format whatever the file holds, and packs
 * the pixels into integers.
 */
#include "support/png_reader.h"

#include <png.h>

namespace zimbrook {

bool readPng(const std::string& path, int& width, int& height, std::vector<uint32_t>& rgb,
             std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Each failure ends here, so the image's memory is released on either path.
  auto fail = [&] {
    if (error) *error = path + ": " + image.message;
    png_image_free(&image);
    return false;
  };
  if (!png_image_begin_read_from_file(&image, path.c_str())) return fail();
  // Read with its alpha, so nothing is blended into the colours.
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) return fail();
  std::vector<uint32_t> pixels(static_cast<size_t>(image.width) * image.height);
  // Four bytes make a pixel and the fourth, alpha, is skipped: 12 34 56 FF in hex becomes
  // 0x00123456.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = uint32_t{bytes[4 * i]} << 16 | uint32_t{bytes[4 * i + 1]} << 8 | bytes[4 * i + 2];
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  rgb = std::move(pixels);
  return true;
}

}  // namespace zimbrook
