#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_charset.h"
#include "host/terminal/terminal_colours.h"

namespace zimbrook {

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

  // The glyphs go in `charset`; none: UTF-8.
  explicit TerminalPainter(Settings settings,
                           std::shared_ptr<const TerminalCharset> charset = nullptr);

  // The terminal's size, at start and after every resize: the next frame
  // clears it and paints everything. A terminal of 24 rows shows a picture
  // of 24 (pictureRows); one smaller than 80x24 frames show a centred
  // message asking for a larger terminal instead.
  void resize(int columns, int rows);

  // Too small for the picture: frames show the message instead.
  bool tooSmall() const { return columns_ < kCellColumns || rows_ < kShortCellRows; }
  // Something else was drawn over the terminal and hid its cursor: the
  // next frame paints everything.
  void invalidate() {
    repaint_ = true;
    cursorVisible_ = false;
  }

  // The rows of the picture the terminal shows: kCellRows, or
  // kShortCellRows on a terminal of that many.
  int pictureRows() const;

  // Appends to `out` what turns the terminal from the last frame into the
  // first pictureRows() rows of `cells` with `cursor` (none: hidden);
  // nothing when nothing changed.
  void paint(const CellPicture& cells, std::optional<TerminalCursor> cursor, std::string& out);

 private:
  void paintTooSmall(std::string& out);
  // Writes the cells of the first `Rows` rows that changed since the last
  // frame (all of them when `everything`), the picture's top left at
  // (top, left) of the terminal. (The row count is fixed for each, so that
  // the loops over the cells are as tight as for the one picture size.)
  template <int Rows>
  void paintRows(const CellPicture& cells, bool everything, int top, int left, std::string& out);
  // Moves the terminal's cursor to (row, column) of the terminal, from 0,
  // by the shortest means: rewriting the cells of `cells` between there
  // and where it is, a move right, or a move to the place.
  void moveTo(int row, int column, int left, const TerminalCell* cells, std::string& out);
  void write(const TerminalCell& cell, std::string& out);
  // Whether `cell` shows right in the colours last set.
  bool inSetColours(const TerminalCell& cell);
  // How many bytes `glyph` takes, once the terminal is in its set.
  int glyphBytes(char32_t glyph) const;
  // Whether `glyph` is drawn in the set (text or line drawing) in use.
  bool inSetCharacters(char32_t glyph) const;
  // Back to the text set, when the line-drawing one is in use.
  void leaveLineDrawing(std::string& out);
  // What tells colours apart at this depth: the colour, or its index.
  uint32_t colourKey(uint32_t rgb);

  Settings settings_;
  std::shared_ptr<const TerminalCharset> charset_;
  // charset_ when it is not UTF-8.
  const TerminalCharset* otherSet_ = nullptr;
  int columns_ = 0, rows_ = 0;
  bool repaint_ = true;
  bool tooSmallShown_ = false;
  CellPicture shown_{};
  std::optional<TerminalCursor> shownCursor_;

  // The terminal as the bytes sent so far leave it: its cursor's place
  // (-1: not known), colours and visibility, and the shape last set.
  int atRow_ = -1, atColumn_ = -1;
  bool coloursKnown_ = false;
  uint32_t foregroundKey_ = 0, backgroundKey_ = 0;
  bool inLineDrawing_ = false;
  bool cursorVisible_ = false;
  std::optional<TerminalCursor::Shape> sentShape_;

  // The indices of the colours met lately, at the palette depths.
  struct KeyCacheEntry {
    uint32_t rgb = 0xFFFFFFFF;  // no colour
    uint32_t key = 0;
  };
  std::array<KeyCacheEntry, 64> keyCache_{};
};

}  // namespace zimbrook
