/*
 * Turns keystrokes into edits of one line of text, held as a string and a cursor position that
 * stays between 0 and the text's length. Ordinary characters and control codes go through one
 * switch, and most extended keys are translated into control codes and sent through that same
 * switch. Edits to the text report the first changed position and the previous length to the
 * listener, while keys the editor can't act on itself, such as Enter, go back to the caller as a
 * request.
 */
#include "console/line_editing.h"

#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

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

bool isWordCharacter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

// Overwriting is tried first, so a full line still accepts characters under the cursor; only
// growth past the limit is refused, with the cursor left where it was.
bool LineEditing::type(uint8_t c) {
  const size_t oldLength = text_.size();
  if (!insert_ && pos_ < oldLength) {
    text_[pos_] = static_cast<char>(c);
  } else if (oldLength >= kMaxLength) {
    listener_.bellDue();
    return false;
  } else {
    text_.insert(pos_, 1, static_cast<char>(c));
  }
  // The cursor has already advanced when the listener runs, though the position passed is the old
  // one.
  listener_.textChanged(pos_++, oldLength);
  return true;
}

// Leaves the cursor alone, so callers that remove text before it must move it first. The listener
// is told even when `count` is 0, as with Escape on an empty line.
void LineEditing::erase(size_t at, size_t count) {
  const size_t oldLength = text_.size();
  text_.erase(at, count);
  listener_.textChanged(at, oldLength);
}

void LineEditing::tab() {
  // From column 3 this gives 5 spaces, from column 8 a full 8.
  const size_t spaces = 8 - pos_ % 8;
  // Stopping at the first refusal rings the bell once, not once per remaining space.
  for (size_t i = 0; i < spaces; ++i)
    if (!type(' ')) return;
}

// In "ab, cd" with the cursor on the c, this skips the space and comma, then stops on the a.
void LineEditing::wordLeft() {
  auto at = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
  while (pos_ > 0 && !isWordCharacter(at(pos_ - 1))) --pos_;
  while (pos_ > 0 && isWordCharacter(at(pos_ - 1))) --pos_;
}

void LineEditing::wordRight() {
  auto at = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
  while (pos_ < text_.size() && isWordCharacter(at(pos_))) ++pos_;
  while (pos_ < text_.size() && !isWordCharacter(at(pos_))) ++pos_;
}

LineEditing::Request LineEditing::characterKey(uint8_t c) {
  switch (c) {
    case kEnter: return Request::EndLine;
    case kBackspace:
      if (pos_ > 0) {
        --pos_;
        erase(pos_, 1);
      } else if (!text_.empty()) {
        // At the start of the line, Backspace deletes forwards.
        erase(0, 1);
      }
      return Request::None;
    case kEscape:
    case kCtrlU:
      pos_ = 0;
      erase(0, text_.size());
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
    case kCtrlK: pos_ = 0; break;
    case kCtrlN: pos_ = text_.size(); break;
    case kCtrlB: wordLeft(); break;
    case kCtrlF: wordRight(); break;
    case kCtrlE: erase(pos_, text_.size() - pos_); break;
    // Returns at once, since leaving the switch would clear the mode just toggled.
    case kCtrlR: insert_ = !insert_; return Request::None;
    case kTab: tab(); return Request::None;
    case kCtrlT: return Request::ToggleKeyLine;
    case kLineFeed: break;
    case kCtrlC: return Request::Break;
    case kCtrlG:
    case kCtrlL:
    case kCtrlCaret:
    case kCtrlUnderscore: listener_.bellDue(); return Request::None;
    default: type(c); return Request::None;
  }
  // Cursor moves, Escape, Ctrl+E (Ctrl+End) and Ctrl+J end insert mode.
  // Backspace returned above and Del is an extended key: both keep it, as
  // typing, Tab and the refused keys do.
  insert_ = false;
  return Request::None;
}

// The requests can be dropped because the control codes used here all yield None.
void LineEditing::extendedKey(uint8_t scan) {
  // The cursor keys do what their control characters do.
  switch (scan) {
    case kScanHome: characterKey(kCtrlK); return;
    case kScanLeft: characterKey(kCtrlBracket); return;
    case kScanRight: characterKey(kCtrlBackslash); return;
    case kScanEnd: characterKey(kCtrlN); return;
    case kScanCtrlLeft: characterKey(kCtrlB); return;
    case kScanCtrlRight: characterKey(kCtrlF); return;
    case kScanCtrlEnd: characterKey(kCtrlE); return;
    case kScanIns: characterKey(kCtrlR); return;
    case kScanDel:
      if (pos_ < text_.size()) erase(pos_, 1);
      return;
    case kScanF11:
    case kScanF12: return;
    default:
      // No function key has a text assigned in this program.
      if (scan >= kScanF1 && scan <= kScanF10) return;
      listener_.bellDue();
      return;
  }
}

}  // namespace zimbrook
