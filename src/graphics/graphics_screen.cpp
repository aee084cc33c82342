#include "graphics/graphics_screen.h"

#include "console/text_screen.h"
#include "platform/machine.h"
#include "runtime/run_time.h"

namespace zimbrook {

GraphicsScreen graphicsScreen;

namespace {
void requireByte(std::optional<int> value, std::source_location where) {
  if (value && (*value < 0 || *value > 255)) raiseRuntimeError(5, where);
}
}  // namespace

void GraphicsScreen::setDisplayMode(std::optional<int> mode, std::source_location where) {
  requireByte(mode, where);
  // This adapter offers the one graphics mode the program asks for.
  if (mode != kGraphicsMode) raiseRuntimeError(5, where);
  VideoMemory& video = machine().video;
  if (video.mode() == VideoMode::Ega640x350) return;
  video.setMode(VideoMode::Ega640x350);  // every pixel 0, default palette, border 0
  textScreen.useGraphicsGrid();
  foreground = 15;
  clipRectangle = {0, 0, VideoMemory::kWidth - 1, VideoMemory::kHeight - 1};
  resetGraphicsCursor();
}

void GraphicsScreen::setColour(std::optional<int> newForeground, std::optional<int> background,
                               std::source_location where) {
  requireByte(newForeground, where);
  requireByte(background, where);
  if (newForeground && *newForeground > 15) raiseRuntimeError(5, where);
  if (background) {
    if (*background > 63) raiseRuntimeError(5, where);
    machine().video.setPaletteRegister(0, static_cast<uint8_t>(*background));
  }
  if (newForeground) foreground = static_cast<uint8_t>(*newForeground);
}

void GraphicsScreen::resetGraphicsCursor() {
  graphicsCursor = {VideoMemory::kWidth / 2, VideoMemory::kHeight / 2};
}

}  // namespace zimbrook
