// Draws Zimbrook's application icon at each size a desktop's icon theme
// asks for: the digit 3 of the program's own 8x14 font in bright yellow on
// black, struck through by a bright red line, both in the EGA's colours.
// The glyph is scaled up by whole pixels only, so the icon stays as sharp
// as the screen it comes from; the line steps a font pixel at a time, as a
// line on that screen does.
//
// usage: iconmake <output folder> <icon name>
//   writes <output folder>/<N>x<N>/apps/<icon name>.png for every size;
// usage: iconmake --header <file> <size>
//   writes the icon of that size as a C++ header, for the window to show
//   without a file to read at run time;
// usage: iconmake --png <file> <size>
//   writes the icon at any size from 16 to 1024 as one PNG file (the web
//   page's icons).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/png_image.h"
#include "machine/font.h"
#include "machine/video_memory.h"

namespace {

using zimbrook::egaColour;
using zimbrook::kFont8x14;
using zimbrook::kGlyphHeight;
using zimbrook::kGlyphWidth;
using zimbrook::VideoMemory;

constexpr int kSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr unsigned char kDigit = '3';
// Attributes of the default palette: black, bright red, yellow.
constexpr int kBackground = 0, kLineColour = 12, kDigitColour = 14;

uint32_t colourOf(int attribute) { return egaColour(VideoMemory::kDefaultPalette[attribute]); }

bool inked(int row, int column) { return (kFont8x14[kDigit][row] >> (7 - column)) & 1; }

// The rows and columns of the glyph's cell that hold ink.
struct Box {
  int top = kGlyphHeight, bottom = -1, left = kGlyphWidth, right = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Box inkBox() {
  Box box;
  for (int row = 0; row < kGlyphHeight; ++row)
    for (int column = 0; column < kGlyphWidth; ++column)
      if (inked(row, column)) {
        box.top = std::min(box.top, row);
        box.bottom = std::max(box.bottom, row);
        box.left = std::min(box.left, column);
        box.right = std::max(box.right, column);
      }
  return box;
}

std::vector<uint32_t> drawIcon(int size, const Box& box) {
  std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, colourOf(kBackground));
  // The glyph as large as fits inside a margin of a sixteenth, in whole
  // multiples, centred.
  const int margin = std::max(1, size / 16);
  const int scale =
      std::max(1, std::min((size - 2 * margin) / box.height(), (size - 2 * margin) / box.width()));
  const int originX = (size - box.width() * scale) / 2;
  const int originY = (size - box.height() * scale) / 2;

  // One font pixel: a scale x scale square at grid cell (row, column),
  // counted from the glyph's top left ink; cells beyond the icon are cut.
  auto fillCell = [&](int row, int column, uint32_t colour) {
    for (int y = originY + row * scale; y < originY + (row + 1) * scale; ++y)
      for (int x = originX + column * scale; x < originX + (column + 1) * scale; ++x)
        if (x >= 0 && x < size && y >= 0 && y < size)
          pixels[static_cast<size_t>(y) * size + x] = colour;
  };

  for (int row = 0; row < box.height(); ++row)
    for (int column = 0; column < box.width(); ++column)
      if (inked(box.top + row, box.left + column)) fillCell(row, column, colourOf(kDigitColour));

  // The line runs from below the glyph's bottom left to above its top
  // right, one cell per grid row, across the whole height of the icon.
  const int firstRow = -(originY + scale - 1) / scale;
  const int lastRow = (size - originY + scale - 1) / scale;
  const double columnsPerRow = static_cast<double>(box.width() + 1) / (box.height() + 1);
  for (int row = firstRow; row <= lastRow; ++row) {
    const double column = (box.height() - row) * columnsPerRow - 0.5;
    fillCell(row, static_cast<int>(column >= 0 ? column + 0.5 : column - 0.5),
             colourOf(kLineColour));
  }
  return pixels;
}

// The pixels as 0x00RRGGBB, row by row, in kWindowIcon.
bool writeHeader(const std::string& path, int size, const std::vector<uint32_t>& pixels) {
  std::ofstream out(path, std::ios::trunc);
  out << "// Drawn by tools/iconmake.cpp when Zimbrook is built: the application\n"
         "// icon at "
      << size << "x" << size
      << ", 0x00RRGGBB, row by row.\n"
         "#pragma once\n\n#include <cstdint>\n\nnamespace zimbrook {\n\n"
         "inline constexpr int kWindowIconSize = "
      << size << ";\ninline constexpr uint32_t kWindowIcon[" << pixels.size() << "] = {\n";
  char word[16];
  for (size_t i = 0; i < pixels.size(); ++i) {
    std::snprintf(word, sizeof word, "0x%06X,", static_cast<unsigned>(pixels[i]));
    out << (i % 8 == 0 ? "    " : " ") << word << (i % 8 == 7 ? "\n" : "");
  }
  out << "};\n\n}  // namespace zimbrook\n";
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool header = argc == 4 && std::string(argv[1]) == "--header";
  const bool png = argc == 4 && std::string(argv[1]) == "--png";
  if (argc != 3 && !header && !png) {
    std::fprintf(stderr, "usage: iconmake <output folder> <icon name>\n"
                         "       iconmake --header <file> <size>\n"
                         "       iconmake --png <file> <size>\n");
    return 2;
  }
  const Box box = inkBox();
  if (box.bottom < 0) {
    std::fprintf(stderr, "iconmake: the font's digit 3 is blank\n");
    return 1;
  }
  if (png) {
    char* end = nullptr;
    const long size = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || size < 16 || size > 1024) {
      std::fprintf(stderr, "iconmake: the size must be a number from 16 to 1024, not %s\n",
                   argv[3]);
      return 2;
    }
    const int edge = static_cast<int>(size);
    std::string error;
    if (!zimbrook::writePng(argv[2], edge, edge, drawIcon(edge, box), &error)) {
      std::fprintf(stderr, "iconmake: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (header) {
    const int size = std::atoi(argv[3]);
    if (std::find(std::begin(kSizes), std::end(kSizes), size) == std::end(kSizes)) {
      std::fprintf(stderr, "iconmake: %s is not one of the icon's sizes\n", argv[3]);
      return 2;
    }
    if (!writeHeader(argv[2], size, drawIcon(size, box))) {
      std::fprintf(stderr, "iconmake: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  const std::filesystem::path folder = argv[1];
  const std::string name = argv[2];
  for (const int size : kSizes) {
    const std::string edge = std::to_string(size);
    const std::filesystem::path apps = folder / (edge + "x" + edge) / "apps";
    std::error_code made;
    std::filesystem::create_directories(apps, made);
    if (made) {
      std::fprintf(stderr, "iconmake: cannot make %s: %s\n", apps.c_str(), made.message().c_str());
      return 1;
    }
    const std::vector<uint32_t> pixels = drawIcon(size, box);
    std::string error;
    if (!zimbrook::writePng((apps / (name + ".png")).string(), size, size, pixels, &error)) {
      std::fprintf(stderr, "iconmake: %s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
