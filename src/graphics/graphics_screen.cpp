#include "graphics/graphics_screen.h"

#include <algorithm>
#include <cmath>

#include "console/text_screen.h"
#include "machine/machine.h"
#include "runtime/conversions.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {
void requireByte(std::optional<int> value, SourceLocation where) {
  if (value && (*value < 0 || *value > 255)) raiseRuntimeError(5, where);
}

// Vertical distances in this mode: k * 187/256, halves rounded up.
constexpr int32_t verticalScale(int32_t k) { return (187 * k + 128) >> 8; }

int16_t lowWord(float value) {
  return static_cast<int16_t>(static_cast<uint16_t>(roundToInteger<int32_t>(value)));
}
}  // namespace

void GraphicsScreen::setDisplayMode(std::optional<int> mode, SourceLocation where) {
  requireByte(mode, where);
  // This adapter offers the one graphics mode the program asks for.
  if (mode != kGraphicsMode) raiseRuntimeError(5, where);
  VideoMemory& video = run().machine.video;
  if (video.mode() == VideoMode::Ega640x350) return;
  video.setMode(VideoMode::Ega640x350);  // every pixel 0, default palette, border 0
  run().textScreen.useGraphicsGrid();
  foreground = 15;
  clipRectangle = {0, 0, VideoMemory::kWidth - 1, VideoMemory::kHeight - 1};
  resetGraphicsCursor();
}

void GraphicsScreen::setColour(std::optional<int> newForeground, std::optional<int> background,
                               SourceLocation where) {
  requireByte(newForeground, where);
  requireByte(background, where);
  if (newForeground && *newForeground > 15) raiseRuntimeError(5, where);
  if (background) {
    if (*background > 63) raiseRuntimeError(5, where);
    run().machine.video.setPaletteRegister(0, static_cast<uint8_t>(*background));
  }
  if (newForeground) foreground = static_cast<uint8_t>(*newForeground);
}

void GraphicsScreen::drawCircle(float x, float y, float radius, int16_t colour,
                                SourceLocation where) {
  drawCircle(Point{lowWord(x), lowWord(y)}, radius, colour, where);
}

void GraphicsScreen::drawCircle(Point centre, float radius, int16_t colour, SourceLocation where) {
  graphicsCursor = centre;
  VideoMemory& video = run().machine.video;
  if (video.mode() != VideoMode::Ega640x350) raiseRuntimeError(5, where);
  if (colour < -1) raiseRuntimeError(5, where);
  const uint8_t attribute =
      colour == -1 ? foreground : std::min<uint8_t>(static_cast<uint8_t>(colour), 15);
  if (std::signbit(radius)) raiseRuntimeError(5, where);  // -0.0 as well
  // Beyond the 32-bit range the conversion gives the minimum, so huge
  // radii land here too.
  const int32_t r = roundToInteger<int32_t>(radius);
  if (r < 0 || r > 32767) raiseRuntimeError(6, where);

  // From here on 32 bits: centre +- radius may leave the 16-bit range.
  const int32_t cx = centre.x, cy = centre.y;
  // Never outside video memory, whatever the rectangle says.
  const int32_t left = std::max<int32_t>(clipRectangle.left, 0);
  const int32_t top = std::max<int32_t>(clipRectangle.top, 0);
  const int32_t right = std::min<int32_t>(clipRectangle.right, VideoMemory::kWidth - 1);
  const int32_t bottom = std::min<int32_t>(clipRectangle.bottom, VideoMemory::kHeight - 1);
  const int32_t height = verticalScale(r);
  const bool clip = cx - r < left || cx + r > right || cy - height < top || cy + height > bottom;
  auto plot = [&](int32_t px, int32_t py) {
    if (clip && (px < left || px > right || py < top || py > bottom)) return;
    video.setPixel(px, py, attribute);
  };

  // One octant by the midpoint rule, mirrored into the other seven.
  int32_t x = 0, y = r, d = 1 - r;
  for (;;) {
    const int32_t sx = verticalScale(x), sy = verticalScale(y);
    plot(cx + x, cy + sy);
    plot(cx - x, cy + sy);
    plot(cx + x, cy - sy);
    plot(cx - x, cy - sy);
    plot(cx + y, cy + sx);
    plot(cx - y, cy + sx);
    plot(cx + y, cy - sx);
    plot(cx - y, cy - sx);
    if (x >= y) break;
    if (d < 0) {
      d += 2 * x + 3;
    } else {
      d += 2 * (x - y) + 5;
      --y;
    }
    ++x;
  }
}

void GraphicsScreen::resetGraphicsCursor() {
  graphicsCursor = {VideoMemory::kWidth / 2, VideoMemory::kHeight / 2};
}

}  // namespace zimbrook
