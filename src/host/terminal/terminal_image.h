#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/terminal/terminal_probe.h"

namespace zimbrook {

// Where the picture goes on a terminal that shows images: an area of
// cells (80 columns by the picture's rows, centred, as the cells are) and,
// in its device pixels, the 640x350 picture at the monitor's 4:3.
struct ImageLayout {
  int top = 0, left = 0;      // the area's top left cell, from 0
  int columns = 0, rows = 0;  // the area in cells
  int cellWidth = 0, cellHeight = 0;
  // The picture in the area's pixels; the rest of the area is black.
  int pictureX = 0, pictureY = 0, pictureWidth = 0, pictureHeight = 0;
  int width() const { return columns * cellWidth; }
  int height() const { return rows * cellHeight; }
  bool operator==(const ImageLayout&) const = default;
};

// The layout on a terminal of `columns` x `rows` cells of `cellWidth` x
// `cellHeight` pixels. The area is 80x25 cells, or as many rows as the
// terminal has; `keepOffLastRow` keeps it off the terminal's last row (a
// sixel image there scrolls the screen). The picture is 640x480 times the
// largest whole number that fits, else the largest 4:3 that fits, centred;
// a pixel of the area shows the picture's pixel nearest it.
ImageLayout imageLayout(int columns, int rows, int cellWidth, int cellHeight, bool keepOffLastRow);

// Appends a sixel image of `width` x `height` pixels, each an index into
// `palette` (0x00RRGGBB), rows `stride` apart: the DCS string, its pixels
// square ("1;1), every one drawn (no background is filled), in bands of
// six rows with runs of a colour counted.
void appendSixel(std::string& out, const uint8_t* pixels, int width, int height, int stride,
                 std::span<const uint32_t> palette);

// Appends the kitty graphics commands that transmit and show an image of
// `width` x `height` RGB pixels (3 bytes each), compressed, at the cursor,
// which stays where it is, as image `id` at z-index `z`, with no reply.
// With `columns` and `rows`, the image is stretched over that many cells
// (as a picture of one colour is sent, as one pixel).
void appendKittyImage(std::string& out, const uint8_t* rgb, int width, int height, uint32_t id,
                      int32_t z, int columns = 0, int rows = 0);
// What deletes every image of the terminal's, data and all.
inline constexpr std::string_view kKittyDeleteAll = "\x1b_Ga=d,d=A,q=2\x1b\\";

// Composes what a terminal that takes images is sent to show the 640x350
// display as a picture: after a fresh start, the screen cleared and the
// whole area; then only what changed, in cell-aligned pieces (sixel: each
// band of rows that changed; kitty: each changed region as an image placed
// over the others, until so many are stacked that the whole is sent
// afresh). Nothing when nothing changed.
class TerminalImagePainter {
 public:
  explicit TerminalImagePainter(TerminalGraphics protocol) : protocol_(protocol) {}

  // The terminal's size in cells and its cells' in pixels: the next frame
  // is drawn afresh.
  void resize(int columns, int rows, int cellWidth, int cellHeight);
  // The next frame clears the screen and draws everything.
  void invalidate() { everything_ = true; }
  const ImageLayout& layout() const { return layout_; }

  // Appends what turns the terminal's picture into `frame` (640x350,
  // 0x00RRGGBB, row by row).
  void paint(std::span<const uint32_t> frame, std::string& out);
  // Appends what takes the picture off the terminal (kitty's images
  // deleted; a sixel picture is text cells, which the cells drawn over it
  // replace). The next paint draws everything.
  void remove(std::string& out);

  // How many images are stacked on the terminal (kitty), for tests.
  int stacked() const { return stacked_; }

  // More stacked than this, and the whole picture goes afresh.
  static constexpr int kMaxStacked = 64;

 private:
  // Sends the cells [row0, row1) x [column0, column1) of the area.
  void send(int row0, int row1, int column0, int column1, std::span<const uint32_t> frame,
            std::string& out);

  TerminalGraphics protocol_;
  ImageLayout layout_;
  bool everything_ = true;
  std::vector<uint32_t> shown_;
  // The source column or row each of the area's pixels shows; -1 for the
  // black around the picture.
  std::vector<int> sourceX_, sourceY_;
  // The other way: the area's pixels [begin, end) that show each source
  // column and row (begin == end: none).
  std::vector<int> columnBegin_, columnEnd_, rowBegin_, rowEnd_;
  // Scratch: the pixels of the piece being sent.
  std::vector<uint8_t> piece_;
  std::vector<uint32_t> palette_;
  int stacked_ = 0;
  int stackedPixels_ = 0;
  uint32_t nextId_ = 1;
};

}  // namespace zimbrook
