#include "host/terminal/terminal_painter.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "machine/cp437.h"

namespace zimbrook {

namespace {

// More changed cells than this and the cursor hides while they are
// written, so that it is not seen racing over the picture.
constexpr int kHideCursorAbove = 8;

void appendNumber(std::string& out, int n) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

int digitsOf(int n) { return n < 10 ? 1 : n < 100 ? 2 : n < 1000 ? 3 : n < 10000 ? 4 : 5; }

// CUP to (row, column), from 0; the column left out when it is the first.
void appendPlace(std::string& out, int row, int column) {
  out += "\x1b[";
  appendNumber(out, row + 1);
  if (column > 0) {
    out += ';';
    appendNumber(out, column + 1);
  }
  out += 'H';
}

// CUF by n columns.
void appendRight(std::string& out, int n) {
  out += "\x1b[";
  if (n > 1) appendNumber(out, n);
  out += 'C';
}

int rightBytes(int n) { return n > 1 ? 3 + digitsOf(n) : 3; }

// What the terminal is sent for a glyph: never a control character.
char32_t printableGlyph(char32_t glyph) {
  return glyph < 0x20 || (glyph >= 0x7F && glyph <= 0x9F) ? U' ' : glyph;
}

int utf8Bytes(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// How many of the first `Rows` rows' cells differ.
template <int Rows>
int changedCells(const CellPicture& cells, const CellPicture& shown) {
  int changed = 0;
  for (size_t i = 0; i < size_t{Rows} * kCellColumns; ++i) changed += cells[i] != shown[i];
  return changed;
}

// `text` in lines of at most `width` characters, broken at its spaces;
// none when a word is longer than that.
std::vector<std::string> wrapped(std::string_view text, int width) {
  std::vector<std::string> lines;
  const auto fits = [width](size_t length) { return static_cast<int>(length) <= width; };
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    if (!fits(word.size())) return {};
    if (!lines.empty() && fits(lines.back().size() + 1 + word.size()))
      (lines.back() += ' ') += word;
    else
      lines.emplace_back(word);
    at = end + 1;
  }
  return lines;
}

}  // namespace

TerminalPainter::TerminalPainter(Settings settings, std::shared_ptr<const TerminalCharset> charset)
    : settings_(settings), charset_(std::move(charset)) {
  if (charset_ && !charset_->utf8()) otherSet_ = charset_.get();
}

void TerminalPainter::resize(int columns, int rows) {
  columns_ = columns;
  rows_ = rows;
  repaint_ = true;
}

uint32_t TerminalPainter::colourKey(uint32_t rgb) {
  if (settings_.depth == ColourDepth::TrueColour) return rgb;
  KeyCacheEntry& entry = keyCache_[(rgb * 0x9E3779B1u) >> 26];
  if (entry.rgb != rgb) {
    entry.rgb = rgb;
    entry.key = static_cast<uint32_t>(
        settings_.depth == ColourDepth::Palette256 ? nearestPalette256(rgb) : nearestAnsi16(rgb));
  }
  return entry.key;
}

bool TerminalPainter::inSetColours(const TerminalCell& cell) {
  if (!coloursKnown_) return false;
  if (settings_.depth == ColourDepth::Monochrome)
    return showsReversed(cell.foreground, cell.background, cell.glyph == U' ') ==
           (backgroundKey_ != 0);
  if (colourKey(cell.background) != backgroundKey_) return false;
  // A blank shows no foreground.
  return cell.glyph == U' ' || colourKey(cell.foreground) == foregroundKey_;
}

int TerminalPainter::glyphBytes(char32_t glyph) const {
  return otherSet_ ? 1 : utf8Bytes(printableGlyph(glyph));
}

bool TerminalPainter::inSetCharacters(char32_t glyph) const {
  return !otherSet_ || otherSet_->encode(printableGlyph(glyph)).lineDrawing == inLineDrawing_;
}

void TerminalPainter::leaveLineDrawing(std::string& out) {
  if (!inLineDrawing_) return;
  out += otherSet_->lineDrawing().leave;
  inLineDrawing_ = false;
}

void TerminalPainter::write(const TerminalCell& cell, std::string& out) {
  if (!inSetColours(cell)) {
    if (settings_.depth == ColourDepth::Monochrome) {
      const bool reverse = showsReversed(cell.foreground, cell.background, cell.glyph == U' ');
      appendReverse(out, reverse);
      foregroundKey_ = 0;
      backgroundKey_ = reverse;
    } else {
      appendColours(out, settings_.depth, cell.foreground, cell.background);
      foregroundKey_ = colourKey(cell.foreground);
      backgroundKey_ = colourKey(cell.background);
    }
    coloursKnown_ = true;
  }
  const char32_t glyph = printableGlyph(cell.glyph);
  if (otherSet_) {
    const EncodedGlyph encoded = otherSet_->encode(glyph);
    if (encoded.lineDrawing && !inLineDrawing_) {
      out += otherSet_->lineDrawing().enter;
      inLineDrawing_ = true;
    } else if (!encoded.lineDrawing) {
      leaveLineDrawing(out);
    }
    out += encoded.byte;
  } else {
    appendUtf8(out, glyph);
  }
  // In the last column the cursor stays put or waits to wrap, as the
  // terminal has it: either way the next write needs a move.
  if (++atColumn_ >= columns_) atRow_ = atColumn_ = -1;
}

void TerminalPainter::moveTo(int row, int column, int left, const TerminalCell* cells,
                             std::string& out) {
  if (row == atRow_ && column == atColumn_) return;
  if (row == atRow_ && column > atColumn_) {
    const int gap = column - atColumn_;
    const int moveBytes = rightBytes(gap);
    // The cells in between, unchanged, cost their text when they need no
    // change of colour.
    int gapBytes = 0;
    for (int c = atColumn_; c < column && gapBytes <= moveBytes; ++c) {
      const TerminalCell& cell = cells[c - left];
      gapBytes = inSetColours(cell) && inSetCharacters(cell.glyph)
                     ? gapBytes + glyphBytes(cell.glyph)
                     : moveBytes + 1;
    }
    if (gapBytes <= moveBytes) {
      for (int c = atColumn_; c < column; ++c) write(cells[c - left], out);
    } else {
      appendRight(out, gap);
      atColumn_ = column;
    }
    return;
  }
  appendPlace(out, row, column);
  atRow_ = row;
  atColumn_ = column;
}

void TerminalPainter::paintTooSmall(std::string& out) {
  if (!repaint_ && tooSmallShown_) return;
  repaint_ = false;
  tooSmallShown_ = true;
  out += "\x1b[0m";
  if (cursorVisible_) out += "\x1b[?25l";
  cursorVisible_ = false;
  shownCursor_.reset();
  out += "\x1b[2J";
  const std::string size = std::to_string(kCellColumns) + "x" + std::to_string(kShortCellRows);
  std::vector<std::string> lines =
      wrapped("Make the terminal at least " + size + " (now " + std::to_string(columns_) + "x" +
                  std::to_string(rows_) + ")",
              columns_);
  // Where it does not fit, just the size wanted.
  if (lines.empty() || static_cast<int>(lines.size()) > rows_)
    lines = {size.substr(0, static_cast<size_t>(columns_))};
  const int top = (rows_ - static_cast<int>(lines.size())) / 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    appendPlace(out, top + static_cast<int>(i), (columns_ - static_cast<int>(lines[i].size())) / 2);
    out += lines[i];
  }
  coloursKnown_ = false;
  atRow_ = atColumn_ = -1;
}

template <int Rows>
void TerminalPainter::paintRows(const CellPicture& cells, bool everything, int top, int left,
                                std::string& out) {
  for (int r = 0; r < Rows; ++r) {
    const TerminalCell* row = &cells[static_cast<size_t>(r) * kCellColumns];
    const TerminalCell* shownRow = &shown_[static_cast<size_t>(r) * kCellColumns];
    for (int c = 0; c < kCellColumns; ++c) {
      if (!everything && row[c] == shownRow[c]) continue;
      moveTo(top + r, left + c, left, row, out);
      write(row[c], out);
    }
  }
}

int TerminalPainter::pictureRows() const {
  return columns_ >= kCellColumns && rows_ == kShortCellRows ? kShortCellRows : kCellRows;
}

void TerminalPainter::paint(const CellPicture& cells, std::optional<TerminalCursor> cursor,
                            std::string& out) {
  // No size yet: the picture's own, as a terminal that cannot tell.
  if (columns_ <= 0 || rows_ <= 0) {
    columns_ = kCellColumns;
    rows_ = kCellRows;
  }
  if (columns_ < kCellColumns || rows_ < kShortCellRows) {
    paintTooSmall(out);
    return;
  }
  const int shownRows = pictureRows();
  const int top = (rows_ - shownRows) / 2, left = (columns_ - kCellColumns) / 2;

  const bool everything = repaint_;
  int changed = shownRows * kCellColumns;
  if (everything) {
    out += "\x1b[0m\x1b[2J";
    // The line-drawing set made ready, and the text set in use.
    if (otherSet_) out += otherSet_->lineDrawing().enable + otherSet_->lineDrawing().leave;
    repaint_ = false;
    tooSmallShown_ = false;
    coloursKnown_ = false;
    atRow_ = atColumn_ = -1;
  } else {
    changed = shownRows == kCellRows ? changedCells<kCellRows>(cells, shown_)
                                     : changedCells<kShortCellRows>(cells, shown_);
  }

  if (changed > 0) {
    if (cursorVisible_ && changed > kHideCursorAbove) {
      out += "\x1b[?25l";
      cursorVisible_ = false;
    }
    if (shownRows == kCellRows)
      paintRows<kCellRows>(cells, everything, top, left, out);
    else
      paintRows<kShortCellRows>(cells, everything, top, left, out);
    shown_ = cells;
  }
  // Between frames the terminal is in its text set, whatever else is sent.
  if (otherSet_) leaveLineDrawing(out);

  if (cursor) {
    const int row = top + std::clamp(cursor->row, 0, shownRows - 1);
    const int column = left + std::clamp(cursor->column, 0, kCellColumns - 1);
    if (row != atRow_ || column != atColumn_) {
      appendPlace(out, row, column);
      atRow_ = row;
      atColumn_ = column;
    }
    if (settings_.cursorShapes && sentShape_ != cursor->shape) {
      // DECSCUSR: 3 a blinking underline, 1 a blinking block.
      out += cursor->shape == TerminalCursor::Shape::Block ? "\x1b[1 q" : "\x1b[3 q";
      sentShape_ = cursor->shape;
    }
    if (!cursorVisible_) {
      out += "\x1b[?25h";
      cursorVisible_ = true;
    }
  } else if (cursorVisible_) {
    out += "\x1b[?25l";
    cursorVisible_ = false;
  }
  shownCursor_ = cursor;
}

}  // namespace zimbrook
