#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zimbrook {

// Pixels are 0x00RRGGBB, row-major, top row first.

// Writes an 8-bit RGB PNG. The file is written beside `path` and renamed into
// place, so readers never see a half-written image. On failure returns false
// and, if `error` is non-null, describes why.
bool writePng(const std::string& path, int width, int height, std::span<const uint32_t> rgb,
              std::string* error);

}  // namespace zimbrook
