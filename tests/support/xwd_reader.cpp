/*
 * Loads a whole window dump and converts its pixels to 0x00RRGGBB. Header fields are read as
 * big-endian 32-bit words, then the pixels in whichever byte order the header names. Each refusal
 * goes through one local fail, which puts the path before the reason.
 */
#include "support/xwd_reader.h"

#include <fstream>
#include <iterator>

namespace zimbrook {

namespace {

uint32_t bigEndian32(const std::vector<unsigned char>& data, size_t at) {
  return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
         data[at + 3];
}

}  // namespace

std::optional<ScreenDump> readXwd(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  auto fail = [&](const std::string& why) -> std::optional<ScreenDump> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  // The highest field read below is 19, which ends at byte 80, so this covers them all.
  if (data.size() < 100) return fail("too short for a window dump");
  auto field = [&](int n) { return bigEndian32(data, static_cast<size_t>(n) * 4); };
  const uint32_t headerSize = field(0), version = field(1), format = field(2);
  const uint32_t width = field(4), height = field(5), byteOrder = field(7);
  const uint32_t bitsPerPixel = field(11), bytesPerLine = field(12);
  const uint32_t redMask = field(14), greenMask = field(15), blueMask = field(16);
  const uint32_t colours = field(19);
  if (version != 7 || format != 2 || bitsPerPixel != 32)
    return fail("not a 32-bit true-colour window dump");
  if (redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF)
    return fail("unexpected colour masks");
  // The pixels come after the header and a colour table of 12 bytes an entry: 256 colours take
  // 3072 bytes.
  const size_t start = headerSize + size_t{colours} * 12;
  if (width == 0 || height == 0 || bytesPerLine < width * 4 ||
      data.size() < start + size_t{bytesPerLine} * height)
    return fail("sizes do not agree with the file");
  ScreenDump dump;
  dump.width = static_cast<int>(width);
  dump.height = static_cast<int>(height);
  dump.rgb.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are bytesPerLine apart, which may be more than width * 4 when they are padded.
      const size_t p = start + size_t{y} * bytesPerLine + size_t{x} * 4;
      const uint32_t value = byteOrder == 0
                                 ? uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 |
                                       uint32_t(data[p + 2]) << 16 | uint32_t(data[p + 3]) << 24
                                 : bigEndian32(data, p);
      // Drops the top byte, which lies outside the three colour masks.
      dump.rgb[size_t{y} * width + x] = value & 0xFFFFFF;
    }
  return dump;
}

}  // namespace zimbrook
