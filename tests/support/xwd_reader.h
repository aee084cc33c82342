#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zimbrook {

// A screen dump in the X window dump format (as an X server with a
// framebuffer file keeps it), as 0x00RRGGBB pixels. Only 32-bit true-colour
// pixmaps are read.
struct ScreenDump {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;
  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

std::optional<ScreenDump> readXwd(const std::string& path, std::string* error);

}  // namespace zimbrook
