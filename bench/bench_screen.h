#pragma once

// What the recording benchmarks share: a folder of their own for the files
// they write, and text drawn on the 640x350 screen as the script draws it.

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "machine/font.h"
#include "machine/video_memory.h"

namespace zimbrook {

// A new folder under the temporary one, removed with what it holds; its
// path is empty if it could not be made.
struct BenchFolder {
  BenchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zimbrook_bench_XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  std::filesystem::path path;
};

// Character `ch` of the font in text cell (row, column), its pixels in
// `attribute`, the rest in 0.
inline void drawGlyph(VideoMemory& video, int row, int column, uint8_t ch, uint8_t attribute) {
  for (int line = 0; line < kGlyphHeight; ++line)
    for (int b = 0; b < kGlyphWidth; ++b)
      video.setPixel(column * kGlyphWidth + b, row * kGlyphHeight + line,
                     (kFont8x14[ch][line] & (0x80 >> b)) ? attribute : 0);
}

// The 640x350 screen with text on its first `rows` rows, as the script
// leaves it.
inline void fillWithText(VideoMemory& video, int rows) {
  video.setMode(VideoMode::Ega640x350);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < VideoMemory::kTextColumns; ++c)
      drawGlyph(video, r, c, static_cast<uint8_t>('!' + (r * 7 + c) % 90), 7);
}

// The changes a run makes to the screen, the `n`th of each:
// a line of text printed on a row of its own;
inline void printLine(VideoMemory& video, int n) {
  const int row = n % (VideoMemory::kTextRows - 1);
  for (int c = 0; c < VideoMemory::kTextColumns; ++c)
    drawGlyph(video, row, c, static_cast<uint8_t>('A' + (n + c) % 26), 7);
}

// one more of the growing circles from the middle of the screen, in the
// EGA's 4:3 (pixels 1.37 times taller than wide), up to `largest` pixels
// across from the middle plus four;
inline void drawCircle(VideoMemory& video, int n, int largest) {
  const double radius = 4.0 + n % largest;
  const int points = static_cast<int>(radius * 8) + 16;
  for (int i = 0; i < points; ++i) {
    const double a = 2 * M_PI * i / points;
    const int x = 320 + static_cast<int>(std::lround(radius * std::cos(a)));
    const int y = 175 + static_cast<int>(std::lround(radius * std::sin(a) / 1.37));
    if (x >= 0 && x < VideoMemory::kWidth && y >= 0 && y < VideoMemory::kHeight)
      video.setPixel(x, y, static_cast<uint8_t>(1 + n % 15));
  }
}

// the background flashed: palette register 0 to another colour value.
inline void flash(VideoMemory& video, int n) {
  video.setPaletteRegister(0, static_cast<uint8_t>(1 + n % 15));
}

}  // namespace zimbrook
