#pragma once

// What the recording benchmarks share: a folder of their own for the files
// they write, and text drawn on the 640x350 screen as the script draws it.

#include <stdlib.h>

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

}  // namespace zimbrook
