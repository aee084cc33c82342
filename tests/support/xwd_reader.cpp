/*
 * Decodes X window dumps in two ways: readXwd copies a whole file into a ScreenDump, while
 * LiveScreen maps it and decodes one pixel at each look. LiveScreen::open first lets readXwd check
 * the header and sizes, then keeps the offsets that at() computes with, so at() may be called only
 * after open returned true.
 */
#include "support/xwd_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // A file that could not be opened reads as empty and ends here too. Past this check fields 0 to
  // 24 lie inside the data, so bigEndian32 needs no bounds check for them.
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
  // The pixels follow the header and a colour table of 12 bytes an entry: a 160-byte header with
  // 256 colours puts them at 160 + 3072 = 3232.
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
      // Rows are bytesPerLine apart, which may be more than width * 4. With byteOrder 0 the bytes
      // 33 22 11 00 (hex) give 0x00112233.
      const size_t p = start + size_t{y} * bytesPerLine + size_t{x} * 4;
      const uint32_t value = byteOrder == 0
                                 ? uint32_t(data[p]) | uint32_t(data[p + 1]) << 8 |
                                       uint32_t(data[p + 2]) << 16 | uint32_t(data[p + 3]) << 24
                                 : bigEndian32(data, p);
      dump.rgb[size_t{y} * width + x] = value & 0xFFFFFF;
    }
  return dump;
}

LiveScreen::~LiveScreen() {
  if (data_) ::munmap(const_cast<unsigned char*>(data_), length_);
}

bool LiveScreen::open(const std::string& path, std::string* error) {
  // The header is read as readXwd reads it; the pixels are looked at where
  // they lie.
  const auto dump = readXwd(path, error);
  if (!dump) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    if (error) *error = path + ": cannot open";
    return false;
  }
  length_ = static_cast<size_t>(info.st_size);
  // The mapping outlives the descriptor closed next, and MAP_SHARED lets later writes to the file
  // show through it.
  void* mapped = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    if (error) *error = path + ": cannot map";
    return false;
  }
  data_ = static_cast<const unsigned char*>(mapped);
  const std::vector<unsigned char> header(data_, data_ + 100);
  auto field = [&](int n) { return bigEndian32(header, static_cast<size_t>(n) * 4); };
  start_ = field(0) + size_t{field(19)} * 12;
  bytesPerLine_ = field(12);
  littleEndian_ = field(7) == 0;
  width_ = dump->width;
  height_ = dump->height;
  return true;
}

// Neither coordinate is checked: x must lie in 0 to width() - 1 and y in 0 to height() - 1, or the
// read leaves the picture.
uint32_t LiveScreen::at(int x, int y) const {
  const unsigned char* p =
      data_ + start_ + static_cast<size_t>(y) * bytesPerLine_ + static_cast<size_t>(x) * 4;
  const uint32_t value =
      littleEndian_
          ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
          : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return value & 0xFFFFFF;
}

}  // namespace zimbrook
