#include "console/line_input.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "console/keyboard.h"
#include "console/line_editing.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "sound/music_player.h"

namespace zimbrook {

namespace {

// Hardware cursor shapes, in scan lines of the 14-line cell.
constexpr uint8_t kUnderlineTop = 11, kUnderlineBottom = 12;
constexpr uint8_t kLowerHalfTop = 7, kLowerHalfBottom = kGlyphHeight - 1;

bool onGraphicsDisplay() { return run().machine.video.mode() == VideoMode::Ega640x350; }

struct Key {
  enum class Kind : uint8_t { Character, Extended, Break };
  Kind kind;
  uint8_t code;  // the character, or an extended key's scan code
};

// The line on the screen: its keys go to the editing, and its cells, the
// rows it reaches and its cursor follow each change the editing reports.
class LineEditor final : private LineEditing::Listener {
 public:
  explicit LineEditor(SourceLocation where);
  // Edits until Enter and returns the line, leaving the printing position
  // at the editing cursor's cell.
  std::string edit();

 private:
  // Row 0: the row has scrolled out of the window.
  struct Cell {
    int row, column;
  };

  void textChanged(size_t from, size_t oldLength) override;
  void bellDue() override;

  Key nextKey();
  Cell cellOf(size_t index);
  void addRow();
  void placePrintingPosition(size_t index);

  void showCursor();
  void hideCursor();
  void xorCursor(const VideoMemory::GraphicsCursor& cursor);
  void endEditing();
  [[noreturn]] void breakLine();

  SourceLocation where_;
  LineEditing editing_{*this};
  int startColumn_ = 1;
  // The screen row of each row the line has reached. The window scrolls
  // under the line as it grows, so these are kept up to date rather than
  // computed from the first one.
  std::vector<int> rows_;
  std::optional<VideoMemory::GraphicsCursor> drawnCursor_;
  VideoMemory::Cursor savedCursor_;
};

LineEditor::LineEditor(SourceLocation where)
    : where_(where), savedCursor_(run().machine.video.cursor()) {
  TextScreen& s = run().textScreen;
  if (s.column > s.columns) s.startNewLine();
  rows_.push_back(s.row);
  startColumn_ = s.column;
}

LineEditor::Cell LineEditor::cellOf(size_t index) {
  const int columns = run().textScreen.columns;
  const size_t offset = static_cast<size_t>(startColumn_ - 1) + index;
  const size_t lineRow = offset / columns;
  while (rows_.size() <= lineRow) addRow();
  return {rows_[lineRow], static_cast<int>(offset % columns) + 1};
}

void LineEditor::addRow() {
  TextScreen& s = run().textScreen;
  const int from = rows_.back() != 0 ? rows_.back() : s.windowTop;
  s.row = static_cast<uint8_t>(from);
  s.column = static_cast<uint8_t>(s.columns + 1);
  s.startNewLine();
  if (from == s.windowBottom || from == s.rows) {
    // The window scrolled: the line's rows inside it moved up.
    for (int& r : rows_)
      if (r >= s.windowTop && r <= s.windowBottom) r = r > s.windowTop ? r - 1 : 0;
  }
  rows_.push_back(s.row);
}

void LineEditor::textChanged(size_t from, size_t oldLength) {
  TextScreen& s = run().textScreen;
  const std::string& text = editing_.text();
  const size_t end = std::max(text.size(), oldLength);
  for (size_t i = from; i < end; ++i) {
    const Cell cell = cellOf(i);
    if (cell.row == 0) continue;
    s.row = static_cast<uint8_t>(cell.row);
    s.column = static_cast<uint8_t>(cell.column);
    s.putChar(i < text.size() ? static_cast<uint8_t>(text[i]) : ' ');
  }
}

void LineEditor::bellDue() { ringBell(); }

void LineEditor::placePrintingPosition(size_t index) {
  TextScreen& s = run().textScreen;
  const Cell cell = cellOf(index);
  s.row = static_cast<uint8_t>(cell.row != 0 ? cell.row : s.windowTop);
  s.column = static_cast<uint8_t>(cell.column);
}

void LineEditor::xorCursor(const VideoMemory::GraphicsCursor& cursor) {
  VideoMemory& video = run().machine.video;
  const int x0 = cursor.column * kGlyphWidth;
  const int y0 = cursor.row * kGlyphHeight;
  for (int line = cursor.startLine; line <= cursor.stopLine; ++line)
    for (int b = 0; b < kGlyphWidth; ++b)
      video.setPixel(x0 + b, y0 + line, video.pixel(x0 + b, y0 + line) ^ cursor.ink);
}

void LineEditor::showCursor() {
  const Cell cell = cellOf(editing_.position());
  if (cell.row == 0) return;
  const bool insert = editing_.insertMode();
  VideoMemory& video = run().machine.video;
  if (onGraphicsDisplay()) {
    // Insert mode covers the lower half of the cell (the half-block
    // glyph's pixels), overwrite mode all of it.
    const VideoMemory::GraphicsCursor cursor{.drawn = true,
                                             .row = static_cast<uint8_t>(cell.row - 1),
                                             .column = static_cast<uint8_t>(cell.column - 1),
                                             .startLine = insert ? kLowerHalfTop : uint8_t{0},
                                             .stopLine = kLowerHalfBottom,
                                             .ink = run().graphicsScreen.foreground};
    xorCursor(cursor);
    video.setGraphicsCursor(cursor);
    drawnCursor_ = cursor;
    return;
  }
  video.setCursorPosition(cell.row - 1, cell.column - 1);
  if (insert)
    video.setCursorShape(true, kLowerHalfTop, kLowerHalfBottom);
  else
    video.setCursorShape(true, kUnderlineTop, kUnderlineBottom);
}

void LineEditor::hideCursor() {
  // Drawing the same cursor again restores the cell.
  if (!drawnCursor_) return;
  run().machine.video.setGraphicsCursor({});
  xorCursor(*drawnCursor_);
  drawnCursor_.reset();
}

void LineEditor::endEditing() {
  hideCursor();
  if (!onGraphicsDisplay())
    run().machine.video.setCursorShape(false, savedCursor_.startLine, savedCursor_.stopLine);
}

void LineEditor::breakLine() {
  // "*Break*" goes right behind the typed text, wherever the cursor was.
  placePrintingPosition(editing_.text().size());
  endEditing();
  breakProgram();
}

Key LineEditor::nextKey() {
  Machine& m = run().machine;
  showCursor();
  for (;;) {
    const uint32_t seen = wakeCount();
    const TakenKey taken = takeLineKey();
    switch (taken.kind) {
      case TakenKey::Kind::Key:
        hideCursor();
        if (taken.key.size() == 1)
          return {Key::Kind::Character, static_cast<uint8_t>(taken.key[0])};
        return {Key::Kind::Extended, static_cast<uint8_t>(taken.key[1])};
      case TakenKey::Kind::Break: hideCursor(); return {Key::Kind::Break, 0};
      case TakenKey::Kind::InputEnded: endEditing(); raiseRuntimeError(62, where_);
      case TakenKey::Kind::None: break;
    }
    if (m.quitRequested.load()) {
      endEditing();
      endProgram();
    }
    idleSince(seen);
  }
}

std::string LineEditor::edit() {
  for (;;) {
    const Key key = nextKey();
    if (key.kind == Key::Kind::Break) breakLine();
    if (key.kind == Key::Kind::Extended) {
      editing_.extendedKey(key.code);
      continue;
    }
    switch (editing_.characterKey(key.code)) {
      case LineEditing::Request::None: break;
      case LineEditing::Request::EndLine:
        placePrintingPosition(editing_.position());
        endEditing();
        return editing_.text();
      case LineEditing::Request::Break: breakLine();
      case LineEditing::Request::ToggleKeyLine:
        run().textScreen.showKeyLine(!run().textScreen.keyLineShown);
        break;
    }
  }
}

void putText(std::string_view text) {
  TextScreen& s = run().textScreen;
  if (!text.empty()) run().machine.recording->printed(s.row, s.column, text);
  for (char c : text) s.putChar(static_cast<uint8_t>(c));
}

}  // namespace

std::optional<std::string> lineValue(std::string_view line) {
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  line.remove_prefix(first);
  if (line.front() == '"') {
    line.remove_prefix(1);
    const size_t close = line.find('"');
    if (close == std::string_view::npos) return std::string(line);
    if (line.find_first_not_of(' ', close + 1) != std::string_view::npos) return std::nullopt;
    return std::string(line.substr(0, close));
  }
  // A comma would start a second value.
  if (line.find(',') != std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, line.find_last_not_of(' ') + 1));
}

void readLine(std::string_view prompt, bool showQuestionMark, bool stayOnRow, std::string& value,
              SourceLocation where) {
  for (;;) {
    putText(prompt);
    if (showQuestionMark) putText("? ");
    const std::string line = LineEditor(where).edit();
    if (!stayOnRow) run().textScreen.startNewLine();
    if (auto accepted = lineValue(line)) {
      value = std::move(*accepted);
      return;
    }
    run().textScreen.startNewLine();
    putText("Redo from start");
    run().textScreen.startNewLine();
  }
}

void ringBell() { run().musicPlayer.soundBell(); }

}  // namespace zimbrook
