#include "console/line_input.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/run_time.h"
#include "sound/music_player.h"
#include "runtime/run.h"

namespace zimbrook {

namespace {

constexpr size_t kMaxLength = 255;

// Hardware cursor shapes, in scan lines of the 14-line cell.
constexpr uint8_t kUnderlineTop = 11, kUnderlineBottom = 12;
constexpr uint8_t kLowerHalfTop = 7, kLowerHalfBottom = 13;
// The insert-mode cursor on the graphics display covers this glyph's pixels.
constexpr uint8_t kLowerHalfBlock = 0xDC;

// Control characters with an editing meaning.
enum : uint8_t {
  kCtrlB = 2,
  kCtrlC = 3,
  kCtrlE = 5,
  kCtrlF = 6,
  kCtrlG = 7,
  kBackspace = 8,
  kTab = 9,
  kLineFeed = 10,
  kCtrlK = 11,
  kCtrlL = 12,
  kEnter = 13,
  kCtrlN = 14,
  kCtrlR = 18,
  kCtrlT = 20,
  kCtrlU = 21,
  kEscape = 27,
  kCtrlBackslash = 28,
  kCtrlBracket = 29,
  kCtrlCaret = 30,
  kCtrlUnderscore = 31,
};

// Scan codes of the extended keys that do something here.
enum : uint8_t {
  kF1 = 59,
  kF10 = 68,
  kHome = 71,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kIns = 82,
  kDel = 83,
  kCtrlLeft = 115,
  kCtrlRight = 116,
  kCtrlEnd = 117,
  kF11 = 133,
  kF12 = 134,
};

bool isWordCharacter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool onGraphicsDisplay() { return run().machine.video.mode() == VideoMode::Ega640x350; }

struct Key {
  enum class Kind : uint8_t { Character, Extended, Break };
  Kind kind;
  uint8_t code;  // the character, or an extended key's scan code
};

class LineEditor {
 public:
  explicit LineEditor(std::source_location where);
  // Edits until Enter and returns the line, leaving the printing position
  // at the editing cursor's cell.
  std::string edit();

 private:
  // Row 0: the row has scrolled out of the window.
  struct Cell {
    int row, column;
  };

  Key nextKey();
  bool characterKey(uint8_t c);
  void extendedKey(uint8_t scan);

  Cell cellOf(size_t index);
  void addRow();
  void redraw(size_t from, size_t oldLength);
  bool type(uint8_t c);
  void erase(size_t at, size_t count);
  void tab();
  void wordLeft();
  void wordRight();
  void placePrintingPosition();

  void showCursor();
  void hideCursor();
  void xorCursor(Cell cell, bool insert);
  void endEditing();
  [[noreturn]] void breakLine();

  std::source_location where_;
  std::string text_;
  size_t pos_ = 0;
  bool insert_ = false;
  int startColumn_ = 1;
  // The screen row of each row the line has reached. The window scrolls
  // under the line as it grows, so these are kept up to date rather than
  // computed from the first one.
  std::vector<int> rows_;
  std::optional<Cell> drawnCursor_;
  bool drawnInsert_ = false;
  VideoMemory::Cursor savedCursor_;
};

LineEditor::LineEditor(std::source_location where)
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

void LineEditor::redraw(size_t from, size_t oldLength) {
  TextScreen& s = run().textScreen;
  const size_t end = std::max(text_.size(), oldLength);
  for (size_t i = from; i < end; ++i) {
    const Cell cell = cellOf(i);
    if (cell.row == 0) continue;
    s.row = static_cast<uint8_t>(cell.row);
    s.column = static_cast<uint8_t>(cell.column);
    s.putChar(i < text_.size() ? static_cast<uint8_t>(text_[i]) : ' ');
  }
}

bool LineEditor::type(uint8_t c) {
  const size_t oldLength = text_.size();
  if (!insert_ && pos_ < oldLength) {
    text_[pos_] = static_cast<char>(c);
  } else if (oldLength >= kMaxLength) {
    ringBell();
    return false;
  } else {
    text_.insert(pos_, 1, static_cast<char>(c));
  }
  redraw(pos_, oldLength);
  ++pos_;
  return true;
}

void LineEditor::erase(size_t at, size_t count) {
  const size_t oldLength = text_.size();
  text_.erase(at, count);
  redraw(at, oldLength);
}

void LineEditor::tab() {
  const size_t spaces = 8 - pos_ % 8;
  for (size_t i = 0; i < spaces; ++i)
    if (!type(' ')) return;
}

void LineEditor::wordLeft() {
  auto at = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
  while (pos_ > 0 && !isWordCharacter(at(pos_ - 1))) --pos_;
  while (pos_ > 0 && isWordCharacter(at(pos_ - 1))) --pos_;
}

void LineEditor::wordRight() {
  auto at = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
  while (pos_ < text_.size() && isWordCharacter(at(pos_))) ++pos_;
  while (pos_ < text_.size() && !isWordCharacter(at(pos_))) ++pos_;
}

void LineEditor::placePrintingPosition() {
  const Cell cell = cellOf(pos_);
  run().textScreen.row = static_cast<uint8_t>(cell.row != 0 ? cell.row : run().textScreen.windowTop);
  run().textScreen.column = static_cast<uint8_t>(cell.column);
}

void LineEditor::xorCursor(Cell cell, bool insert) {
  VideoMemory& video = run().machine.video;
  const uint8_t ink = run().graphicsScreen.foreground;
  const auto& block = kFont8x14[kLowerHalfBlock];
  const int x0 = (cell.column - 1) * kGlyphWidth;
  const int y0 = (cell.row - 1) * kGlyphHeight;
  for (int line = 0; line < kGlyphHeight; ++line) {
    const uint8_t bits = insert ? block[line] : 0xFF;
    for (int b = 0; b < kGlyphWidth; ++b)
      if (bits & (0x80 >> b))
        video.setPixel(x0 + b, y0 + line, video.pixel(x0 + b, y0 + line) ^ ink);
  }
}

void LineEditor::showCursor() {
  const Cell cell = cellOf(pos_);
  if (cell.row == 0) return;
  if (onGraphicsDisplay()) {
    xorCursor(cell, insert_);
    drawnCursor_ = cell;
    drawnInsert_ = insert_;
    return;
  }
  VideoMemory& video = run().machine.video;
  video.setCursorPosition(cell.row - 1, cell.column - 1);
  if (insert_)
    video.setCursorShape(true, kLowerHalfTop, kLowerHalfBottom);
  else
    video.setCursorShape(true, kUnderlineTop, kUnderlineBottom);
}

void LineEditor::hideCursor() {
  // Drawing the same cursor again restores the cell.
  if (!drawnCursor_) return;
  xorCursor(*drawnCursor_, drawnInsert_);
  drawnCursor_.reset();
}

void LineEditor::endEditing() {
  hideCursor();
  if (!onGraphicsDisplay())
    run().machine.video.setCursorShape(false, savedCursor_.startLine, savedCursor_.stopLine);
}

void LineEditor::breakLine() {
  // "*Break*" goes right behind the typed text, wherever the cursor was.
  pos_ = text_.size();
  placePrintingPosition();
  endEditing();
  breakProgram();
}

Key LineEditor::nextKey() {
  Machine& m = run().machine;
  showCursor();
  for (;;) {
    const TakenKey taken = takeKey();
    switch (taken.kind) {
      case TakenKey::Kind::Key: {
        uint8_t c = static_cast<uint8_t>(taken.key[0]);
        if (m.inputRedirected) {
          // CR, LF and CR LF all end a line.
          const bool secondHalfOfPair = c == '\n' && run().keyboard.afterCarriageReturn;
          run().keyboard.afterCarriageReturn = c == '\r';
          if (secondHalfOfPair) continue;
          if (c == '\n') c = kEnter;
        }
        m.recording->keyTaken(m.video);
        hideCursor();
        if (taken.key.size() == 1) return {Key::Kind::Character, c};
        return {Key::Kind::Extended, static_cast<uint8_t>(taken.key[1])};
      }
      case TakenKey::Kind::Break:
        m.recording->keyTaken(m.video);
        hideCursor();
        return {Key::Kind::Break, 0};
      case TakenKey::Kind::InputEnded:
        endEditing();
        raiseRuntimeError(62, where_);
      case TakenKey::Kind::None:
        // A Ctrl+Break that found the queue full breaks all the same.
        if (!m.inputRedirected && m.keys.takeBreak()) {
          hideCursor();
          return {Key::Kind::Break, 0};
        }
        break;
    }
    if (m.quitRequested.load()) {
      endEditing();
      endProgram();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// True when the key ends the line.
bool LineEditor::characterKey(uint8_t c) {
  switch (c) {
    case kEnter:
      return true;
    case kBackspace:
      if (pos_ > 0) {
        --pos_;
        erase(pos_, 1);
      } else if (!text_.empty()) {
        erase(0, 1);
      }
      return false;
    case kEscape:
    case kCtrlU:
      erase(0, text_.size());
      pos_ = 0;
      break;
    case kCtrlBracket:
      if (pos_ > 0) --pos_;
      break;
    case kCtrlBackslash:
      if (pos_ < text_.size())
        ++pos_;
      else
        type(' ');
      break;
    case kCtrlK:
      pos_ = 0;
      break;
    case kCtrlN:
      pos_ = text_.size();
      break;
    case kCtrlB:
      wordLeft();
      break;
    case kCtrlF:
      wordRight();
      break;
    case kCtrlE:
      erase(pos_, text_.size() - pos_);
      break;
    case kCtrlR:
      insert_ = !insert_;
      return false;
    case kTab:
      tab();
      return false;
    case kCtrlT:
      run().textScreen.showKeyLine(!run().textScreen.keyLineShown);
      return false;
    case kLineFeed:
      break;
    case kCtrlC:
      breakLine();
    case kCtrlG:
    case kCtrlL:
    case kCtrlCaret:
    case kCtrlUnderscore:
      ringBell();
      return false;
    default:
      type(c);
      return false;
  }
  // The cursor and deleting keys end insert mode.
  insert_ = false;
  return false;
}

void LineEditor::extendedKey(uint8_t scan) {
  switch (scan) {
    case kHome:
      characterKey(kCtrlK);
      return;
    case kLeft:
      characterKey(kCtrlBracket);
      return;
    case kRight:
      characterKey(kCtrlBackslash);
      return;
    case kEnd:
      characterKey(kCtrlN);
      return;
    case kCtrlLeft:
      characterKey(kCtrlB);
      return;
    case kCtrlRight:
      characterKey(kCtrlF);
      return;
    case kCtrlEnd:
      characterKey(kCtrlE);
      return;
    case kIns:
      characterKey(kCtrlR);
      return;
    case kDel:
      if (pos_ < text_.size()) erase(pos_, 1);
      return;
    case kF11:
    case kF12:
      return;
    default:
      // No function key has a text assigned in this program.
      if (scan >= kF1 && scan <= kF10) return;
      ringBell();
      return;
  }
}

std::string LineEditor::edit() {
  for (;;) {
    const Key key = nextKey();
    switch (key.kind) {
      case Key::Kind::Break:
        breakLine();
      case Key::Kind::Extended:
        extendedKey(key.code);
        break;
      case Key::Kind::Character:
        if (characterKey(key.code)) {
          placePrintingPosition();
          endEditing();
          return text_;
        }
        break;
    }
  }
}

// The value a line gives, or nothing when it is not exactly one value.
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

void putText(std::string_view text) {
  for (char c : text) run().textScreen.putChar(static_cast<uint8_t>(c));
}

}  // namespace

void readLine(std::string_view prompt, bool showQuestionMark, bool stayOnRow, std::string& value,
              std::source_location where) {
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
