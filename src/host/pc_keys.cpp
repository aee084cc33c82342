#include "host/pc_keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

// PC scan codes of the letter keys, A to Z.
constexpr std::array<uint8_t, 26> kLetterScan = {
    kScanA, kScanB, kScanC, kScanD, kScanE, kScanF, kScanG, kScanH, kScanI,
    kScanJ, kScanK, kScanL, kScanM, kScanN, kScanO, kScanP, kScanQ, kScanR,
    kScanS, kScanT, kScanU, kScanV, kScanW, kScanX, kScanY, kScanZ,
};

// Ctrl with a cursor key: only the combinations the 83-key keyboard had.
uint8_t ctrlCursorKey(uint8_t cursor) {
  switch (cursor) {
    case kScanLeft: return kScanCtrlLeft;
    case kScanRight: return kScanCtrlRight;
    case kScanEnd: return kScanCtrlEnd;
    case kScanPgDn: return kScanCtrlPgDn;
    case kScanHome: return kScanCtrlHome;
    case kScanPgUp: return kScanCtrlPgUp;
    default: return 0;
  }
}

// Code page 437 by Unicode code point, for the printable characters.
const std::array<std::pair<char32_t, uint8_t>, 128>& highCharacters() {
  static const auto table = [] {
    std::array<std::pair<char32_t, uint8_t>, 128> t{};
    for (int code = 0x80; code <= 0xFF; ++code)
      t[code - 0x80] = {cp437ToUnicode(static_cast<uint8_t>(code)), static_cast<uint8_t>(code)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

std::optional<uint8_t> cp437Byte(char32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return static_cast<uint8_t>(cp);
  const auto& table = highCharacters();
  const auto it = std::lower_bound(table.begin(), table.end(), std::pair<char32_t, uint8_t>{cp, 0});
  if (it != table.end() && it->first == cp) return it->second;
  return std::nullopt;
}

int offset(KeyPosition key, KeyPosition first) {
  return static_cast<int>(key) - static_cast<int>(first);
}
bool isIn(KeyPosition key, KeyPosition first, KeyPosition last) {
  return key >= first && key <= last;
}
bool isLetterKey(KeyPosition key) { return isIn(key, KeyPosition::A, KeyPosition::Z); }

// The PC scan code of a key of the typing block, 0 for the others.
uint8_t pcScanCode(KeyPosition key) {
  if (isLetterKey(key)) return kLetterScan[offset(key, KeyPosition::A)];
  if (key == KeyPosition::Digit0) return kScan0;
  if (isIn(key, KeyPosition::Digit1, KeyPosition::Digit9))
    return static_cast<uint8_t>(kScan1 + offset(key, KeyPosition::Digit1));
  switch (key) {
    case KeyPosition::Escape: return kScanEscape;
    case KeyPosition::Minus: return kScanMinus;
    case KeyPosition::Equals: return kScanEquals;
    case KeyPosition::Backspace: return kScanBackspace;
    case KeyPosition::Tab: return kScanTab;
    case KeyPosition::LeftBracket: return kScanLeftBracket;
    case KeyPosition::RightBracket: return kScanRightBracket;
    case KeyPosition::Enter:
    case KeyPosition::KeypadEnter: return kScanEnter;
    case KeyPosition::Semicolon: return kScanSemicolon;
    case KeyPosition::Apostrophe: return kScanApostrophe;
    case KeyPosition::Grave: return kScanGrave;
    case KeyPosition::Backslash:
    case KeyPosition::NonUsHash: return kScanBackslash;  // the same key, US and ISO
    case KeyPosition::Comma: return kScanComma;
    case KeyPosition::Period: return kScanPeriod;
    case KeyPosition::Slash: return kScanSlash;
    case KeyPosition::Space: return kScanSpace;
    case KeyPosition::NonUsBackslash: return kScan102ndKey;
    default: return 0;
  }
}

// The grey cursor and editing keys give the scan codes of their twins on
// the keypad.
uint8_t greyCursorKey(KeyPosition key) {
  switch (key) {
    case KeyPosition::Home: return kScanHome;
    case KeyPosition::Up: return kScanUp;
    case KeyPosition::PageUp: return kScanPgUp;
    case KeyPosition::Left: return kScanLeft;
    case KeyPosition::Right: return kScanRight;
    case KeyPosition::End: return kScanEnd;
    case KeyPosition::Down: return kScanDown;
    case KeyPosition::PageDown: return kScanPgDn;
    case KeyPosition::Insert: return kScanIns;
    case KeyPosition::Delete: return kScanDel;
    default: return 0;
  }
}

uint8_t keypadCursorKey(KeyPosition key) {
  switch (key) {
    case KeyPosition::Keypad7: return kScanHome;
    case KeyPosition::Keypad8: return kScanUp;
    case KeyPosition::Keypad9: return kScanPgUp;
    case KeyPosition::Keypad4: return kScanLeft;
    case KeyPosition::Keypad5: return kScanKeypadCentre;
    case KeyPosition::Keypad6: return kScanRight;
    case KeyPosition::Keypad1: return kScanEnd;
    case KeyPosition::Keypad2: return kScanDown;
    case KeyPosition::Keypad3: return kScanPgDn;
    case KeyPosition::Keypad0: return kScanIns;
    case KeyPosition::KeypadPeriod: return kScanDel;
    default: return 0;
  }
}

bool isModifierOrLock(KeyPosition key) {
  return isIn(key, KeyPosition::LeftShift, KeyPosition::NumLock) || key == KeyPosition::ScrollLock;
}

// Ctrl with a key of the typing block. Letters follow the user's layout;
// a layout without Latin letters falls back to the letter of the position.
// The control codes on punctuation and digits stay on the keys the PC has
// them on, so they can be typed whatever those keys print.
std::optional<KeyStroke> ctrlKey(KeyPosition key, const LayoutSymbol& symbol) {
  const uint8_t scan = pcScanCode(key);
  if (symbol.letter >= 'a' && symbol.letter <= 'z')
    return KeyStroke{static_cast<uint8_t>(symbol.letter - 'a' + 1), scan};
  switch (key) {
    case KeyPosition::Digit2: return KeyStroke{0, kScanCtrl2};
    case KeyPosition::Digit6: return KeyStroke{30, scan};
    case KeyPosition::Minus: return KeyStroke{31, scan};
    case KeyPosition::LeftBracket: return KeyStroke{27, scan};
    case KeyPosition::Backslash:
    case KeyPosition::NonUsHash: return KeyStroke{28, scan};
    case KeyPosition::RightBracket: return KeyStroke{29, scan};
    case KeyPosition::Space: return KeyStroke{' ', scan};
    default: break;
  }
  if (!symbol.latin && isLetterKey(key))
    return KeyStroke{static_cast<uint8_t>(offset(key, KeyPosition::A) + 1), scan};
  return std::nullopt;
}

KeyPress pressFor(KeyPosition key, const LayoutSymbol& symbol, const Held& held, bool numLock) {
  KeyPress press;
  auto give = [&](std::optional<KeyStroke> stroke) {
    if (stroke) press.strokes.push_back(*stroke);
    return press;
  };

  if (isIn(key, KeyPosition::F1, KeyPosition::F12))
    return give(functionKey(offset(key, KeyPosition::F1), held));

  switch (key) {
    case KeyPosition::PrintScreen:
      if (held.ctrl && !held.alt) return give(KeyStroke{0, kScanCtrlPrtSc});
      press.action = WindowAction::Screenshot;
      return press;
    case KeyPosition::Pause:
    case KeyPosition::ScrollLock:  // Ctrl+Break on the PC
      return give(held.ctrl ? std::optional(KeyStroke{0, 0}) : std::nullopt);
    case KeyPosition::Enter:
    case KeyPosition::KeypadEnter:
      if (held.alt) {
        press.action = WindowAction::ToggleFullscreen;
        return press;
      }
      return give(KeyStroke{static_cast<uint8_t>(held.ctrl ? 10 : 13), kScanEnter});
    case KeyPosition::Escape:
      return give(held.alt ? std::nullopt : std::optional(KeyStroke{27, kScanEscape}));
    case KeyPosition::Backspace:
      if (held.alt) return press;
      return give(KeyStroke{static_cast<uint8_t>(held.ctrl ? 127 : 8), kScanBackspace});
    case KeyPosition::Tab:
      if (held.alt || held.ctrl) return press;
      return give(held.shift ? KeyStroke{0, kScanShiftTab} : KeyStroke{9, kScanTab});
    default: break;
  }

  if (const uint8_t cursor = greyCursorKey(key)) return give(cursorKey(cursor, held));
  if (const uint8_t cursor = keypadCursorKey(key)) {
    // Num Lock turns the keypad into digits and Shift turns it back, as on
    // the PC; digits come as text. Ctrl always gives the cursor keys.
    const bool digits = !symbol.navigation && numLock != held.shift;
    if (digits && !held.ctrl && !held.alt) return press;
    return give(cursorKey(cursor, held));
  }

  // The typing block: without Ctrl or Alt its characters come as text.
  if (held.alt) return give(altKey(pcScanCode(key)));
  if (held.ctrl) return give(ctrlKey(key, symbol));
  return press;
}

}  // namespace

KeyPress pcKeyDown(KeyPosition key, const LayoutSymbol& symbol, const Held& held, bool numLock) {
  // Scroll Lock is a lock, but Ctrl with it is Break.
  if (isModifierOrLock(key) && !(key == KeyPosition::ScrollLock && held.ctrl)) return {};
  KeyPress press = pressFor(key, symbol, held, numLock);
  // With Ctrl or Alt nothing is typed as text: whatever text the key still
  // brings (Alt+; on X11 brings ";") belongs to this key press.
  press.swallowText = held.ctrl || held.alt;
  return press;
}

KeyStroke functionKey(int index, const Held& held) {
  // F1..F10 count up from the first of their modifier's run; F11 and F12
  // are numbered apart.
  if (index < 10) {
    const int base = held.alt     ? kScanAltF1
                     : held.ctrl  ? kScanCtrlF1
                     : held.shift ? kScanShiftF1
                                  : kScanF1;
    return {0, static_cast<uint8_t>(base + index)};
  }
  const int base = held.alt     ? kScanAltF11
                   : held.ctrl  ? kScanCtrlF11
                   : held.shift ? kScanShiftF11
                                : kScanF11;
  return {0, static_cast<uint8_t>(base + (index - 10))};
}

std::optional<KeyStroke> cursorKey(uint8_t cursor, const Held& held) {
  if (cursor == kScanKeypadCentre || held.alt) return std::nullopt;
  if (held.ctrl) {
    if (const uint8_t scan = ctrlCursorKey(cursor)) return KeyStroke{0, scan};
    return std::nullopt;
  }
  return KeyStroke{0, cursor};
}

std::optional<KeyStroke> altKey(uint8_t scan) {
  if (std::find(kLetterScan.begin(), kLetterScan.end(), scan) != kLetterScan.end())
    return KeyStroke{0, scan};
  if (scan >= kScan1 && scan <= kScan0)
    return KeyStroke{0, static_cast<uint8_t>(kScanAlt1 + (scan - kScan1))};
  if (scan == kScanMinus) return KeyStroke{0, kScanAltMinus};
  if (scan == kScanEquals) return KeyStroke{0, kScanAltEquals};
  return std::nullopt;
}

uint8_t usKeyScan(char c) {
  if (c >= 'a' && c <= 'z') return kLetterScan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return kLetterScan[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(kScan1 + (c - '1'));
  switch (c) {
    case '0':
    case ')': return kScan0;
    case '!': return kScan1;
    case '@': return kScan2;
    case '#': return kScan3;
    case '$': return kScan4;
    case '%': return kScan5;
    case '^': return kScan6;
    case '&': return kScan7;
    case '*': return kScan8;
    case '(': return kScan9;
    case '-':
    case '_': return kScanMinus;
    case '=':
    case '+': return kScanEquals;
    case '[':
    case '{': return kScanLeftBracket;
    case ']':
    case '}': return kScanRightBracket;
    case ';':
    case ':': return kScanSemicolon;
    case '\'':
    case '"': return kScanApostrophe;
    case '`':
    case '~': return kScanGrave;
    case '\\':
    case '|': return kScanBackslash;
    case ',':
    case '<': return kScanComma;
    case '.':
    case '>': return kScanPeriod;
    case '/':
    case '?': return kScanSlash;
    case ' ': return kScanSpace;
    default: return 0;
  }
}

KeyStroke controlCharacterKey(uint8_t code) {
  if (code >= 1 && code <= 26) return {code, kLetterScan[code - 1]};
  switch (code) {
    case 0: return {0, kScanCtrl2};
    case 27: return {27, kScanLeftBracket};
    case 28: return {28, kScanBackslash};
    case 29: return {29, kScanRightBracket};
    case 30: return {30, kScan6};
    default: return {31, kScanMinus};
  }
}

size_t decodeUtf8(std::string_view text, char32_t& cp, bool* complete) {
  if (complete) *complete = true;
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= text.size()) {
      if (complete) *complete = false;
      return 0;
    }
    const uint8_t b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return length;
}

std::vector<KeyStroke> textKeys(std::string_view utf8) {
  std::vector<KeyStroke> strokes;
  while (!utf8.empty()) {
    char32_t cp = 0;
    const size_t length = decodeUtf8(utf8, cp);
    // A bad byte is skipped alone, so that what follows it still counts.
    utf8.remove_prefix(length == 0 ? 1 : length);
    if (length == 0) continue;
    if (const auto byte = cp437Byte(cp)) strokes.push_back({*byte, 0});
  }
  return strokes;
}

}  // namespace zimbrook
