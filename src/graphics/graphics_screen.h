#pragma once

#include <cstdint>
#include <optional>

#include "runtime/source_location.h"

namespace zimbrook {

// The 640x350 16-colour display: its mode, colours and drawing state.
class GraphicsScreen {
 public:
  static constexpr int kGraphicsMode = 9;

  struct Point {
    int16_t x, y;
  };
  struct Rectangle {
    int16_t left, top, right, bottom;
  };

  uint8_t foreground = 15;
  Point graphicsCursor{320, 175};
  Rectangle clipRectangle{0, 0, 639, 349};

  void setDisplayMode(std::optional<int> mode, SourceLocation where = SourceLocation::current());
  void setColour(std::optional<int> newForeground, std::optional<int> background = std::nullopt,
                 SourceLocation where = SourceLocation::current());

  // The outline of a circle, squeezed vertically to look round on this
  // screen's tall pixels. Colour -1 is the foreground. The centre becomes
  // the graphics cursor, even when the call is refused.
  void drawCircle(Point centre, float radius, int16_t colour = -1,
                  SourceLocation where = SourceLocation::current());
  // A centre in singles: rounded to nearest (ties to even), low 16 bits kept.
  void drawCircle(float x, float y, float radius, int16_t colour = -1,
                  SourceLocation where = SourceLocation::current());

  // The middle of the screen: (last pixel + 1) / 2 on each axis.
  void resetGraphicsCursor();
};

}  // namespace zimbrook
