#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zimbrook {

// An animated GIF as giflib decodes it (DGifSlurp): the logical screen,
// the global colour table, and each frame with its graphics control.
struct GifAnimation {
  struct Frame {
    int left = 0, top = 0, width = 0, height = 0;
    int delayCentis = 0;
    int disposal = 0;
    int transparent = -1;  // the index that leaves the picture below, or -1
    bool interlaced = false;
    std::vector<uint32_t> localColours;  // 0x00RRGGBB; empty: the global table
    std::vector<uint8_t> indices;        // width x height, row-major
  };
  int width = 0, height = 0;
  std::vector<uint32_t> globalColours;
  // An application extension (NETSCAPE2.0 and the like) anywhere in the file.
  bool hasApplicationExtension = false;
  std::vector<Frame> frames;

  int totalCentis() const;
  // The picture once frames [0, frame] are shown, each left in place
  // (their transparent pixels leaving what was there), as 0x00RRGGBB;
  // `canvas` holds the one before (or nothing for frame 0).
  void paint(size_t frame, std::vector<uint32_t>& canvas) const;
};

// False, with `error` naming the file and giflib's reason, when giflib
// cannot open or decode it.
bool readGif(const std::string& path, GifAnimation& animation, std::string* error);

// A 640x350 picture as the 640x480 frame shows it: each output row the
// source row under its middle.
std::vector<uint32_t> rowsAsShownAt480(const std::vector<uint32_t>& picture350);

}  // namespace zimbrook
