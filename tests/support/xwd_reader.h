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

// The same file mapped, as an X server with a framebuffer file keeps it up
// to date: each look reads the screen as it is now, with no copy.
class LiveScreen {
 public:
  LiveScreen() = default;
  LiveScreen(const LiveScreen&) = delete;
  LiveScreen& operator=(const LiveScreen&) = delete;
  ~LiveScreen();
  bool open(const std::string& path, std::string* error);
  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t at(int x, int y) const;

 private:
  const unsigned char* data_ = nullptr;
  size_t length_ = 0, start_ = 0, bytesPerLine_ = 0;
  bool littleEndian_ = true;
  int width_ = 0, height_ = 0;
};

}  // namespace zimbrook
