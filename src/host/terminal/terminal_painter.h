#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_colours.h"

namespace zimbrook {

// The terminal's cursor over the picture: where it is and its shape.
struct TerminalCursor {
  enum class Shape : uint8_t { Underline, Block };
  int row = 0, column = 0;  // in the picture's cells
  Shape shape = Shape::Underline;
  bool operator==(const TerminalCursor&) const = default;
};

// Composes what a terminal is sent to show the picture, centred in it:
// only the cells that changed since the last frame, in as few bytes as the
// terminal's cursor motions and colour changes allow. The terminal is
// assumed to be on its alternate screen with autowrap as it is; the
// painter never writes past the picture's last column.
class TerminalPainter {
 public:
  struct Settings {
    ColourDepth depth = ColourDepth::Ansi16;
    // The terminal takes DECSCUSR (ESC [ n SP q) for the cursor's shape.
    bool cursorShapes = false;
  };

  explicit TerminalPainter(Settings settings) : settings_(settings) {}

  // The terminal's size, at start and after every resize: the next frame
  // clears it and paints everything. Smaller than the picture, frames show
  // a short centred message asking for a larger terminal instead.
  void resize(int columns, int rows);

  // Appends to `out` what turns the terminal from the last frame into
  // `cells` with `cursor` (none: hidden); nothing when nothing changed.
  void paint(const CellPicture& cells, std::optional<TerminalCursor> cursor, std::string& out);

 private:
  Settings settings_;
  int columns_ = 0, rows_ = 0;
  bool repaint_ = true;
  bool tooSmallShown_ = false;
  CellPicture shown_{};
  std::optional<TerminalCursor> shownCursor_;
};

}  // namespace zimbrook
