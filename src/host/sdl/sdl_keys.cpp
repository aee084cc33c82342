#include "host/sdl/sdl_keys.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

// PC scan codes of the letter keys, by the SDL scancode of the same
// position, A to Z.
constexpr std::array<uint8_t, 26> kLetterScan = {
    kScanA, kScanB, kScanC, kScanD, kScanE, kScanF, kScanG, kScanH, kScanI,
    kScanJ, kScanK, kScanL, kScanM, kScanN, kScanO, kScanP, kScanQ, kScanR,
    kScanS, kScanT, kScanU, kScanV, kScanW, kScanX, kScanY, kScanZ,
};

bool isLetterKey(SDL_Scancode key) { return key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z; }
bool isDigitKey(SDL_Scancode key) { return key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0; }

// The PC scan code of a key of the typing block, 0 for the others.
uint8_t pcScanCode(SDL_Scancode key) {
  if (isLetterKey(key)) return kLetterScan[key - SDL_SCANCODE_A];
  if (isDigitKey(key)) return static_cast<uint8_t>(kScan1 + (key - SDL_SCANCODE_1));  // 1..9, 0
  switch (key) {
    case SDL_SCANCODE_ESCAPE: return kScanEscape;
    case SDL_SCANCODE_MINUS: return kScanMinus;
    case SDL_SCANCODE_EQUALS: return kScanEquals;
    case SDL_SCANCODE_BACKSPACE: return kScanBackspace;
    case SDL_SCANCODE_TAB: return kScanTab;
    case SDL_SCANCODE_LEFTBRACKET: return kScanLeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return kScanRightBracket;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return kScanEnter;
    case SDL_SCANCODE_SEMICOLON: return kScanSemicolon;
    case SDL_SCANCODE_APOSTROPHE: return kScanApostrophe;
    case SDL_SCANCODE_GRAVE: return kScanGrave;
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return kScanBackslash;  // the same key, US and ISO
    case SDL_SCANCODE_COMMA: return kScanComma;
    case SDL_SCANCODE_PERIOD: return kScanPeriod;
    case SDL_SCANCODE_SLASH: return kScanSlash;
    case SDL_SCANCODE_SPACE: return kScanSpace;
    case SDL_SCANCODE_NONUSBACKSLASH: return kScan102ndKey;
    default: return 0;
  }
}

// The grey cursor and editing keys give the scan codes of their twins on
// the keypad.
uint8_t greyCursorKey(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_HOME: return kScanHome;
    case SDL_SCANCODE_UP: return kScanUp;
    case SDL_SCANCODE_PAGEUP: return kScanPgUp;
    case SDL_SCANCODE_LEFT: return kScanLeft;
    case SDL_SCANCODE_RIGHT: return kScanRight;
    case SDL_SCANCODE_END: return kScanEnd;
    case SDL_SCANCODE_DOWN: return kScanDown;
    case SDL_SCANCODE_PAGEDOWN: return kScanPgDn;
    case SDL_SCANCODE_INSERT: return kScanIns;
    case SDL_SCANCODE_DELETE: return kScanDel;
    default: return 0;
  }
}

uint8_t keypadCursorKey(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_KP_7: return kScanHome;
    case SDL_SCANCODE_KP_8: return kScanUp;
    case SDL_SCANCODE_KP_9: return kScanPgUp;
    case SDL_SCANCODE_KP_4: return kScanLeft;
    case SDL_SCANCODE_KP_5: return kScanKeypadCentre;
    case SDL_SCANCODE_KP_6: return kScanRight;
    case SDL_SCANCODE_KP_1: return kScanEnd;
    case SDL_SCANCODE_KP_2: return kScanDown;
    case SDL_SCANCODE_KP_3: return kScanPgDn;
    case SDL_SCANCODE_KP_0: return kScanIns;
    case SDL_SCANCODE_KP_PERIOD: return kScanDel;
    default: return 0;
  }
}

// Whether the layout itself says a keypad key is a cursor key: some
// systems hand out the navigation symbols with Num Lock off instead of the
// keypad digits.
bool isNavigationSym(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_HOME:
    case SDLK_UP:
    case SDLK_PAGEUP:
    case SDLK_LEFT:
    case SDLK_RIGHT:
    case SDLK_END:
    case SDLK_DOWN:
    case SDLK_PAGEDOWN:
    case SDLK_INSERT:
    case SDLK_DELETE:
    case SDLK_CLEAR: return true;
    default: return false;
  }
}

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

bool isModifierOrLock(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE ||
         key == SDL_SCANCODE_CAPSLOCK || key == SDL_SCANCODE_NUMLOCKCLEAR ||
         key == SDL_SCANCODE_SCROLLLOCK;
}

struct Held {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

Held heldModifiers(uint16_t mod) {
  // AltGr types characters of the layout, which come as text input. X11
  // reports it as Mode; Windows as left Ctrl together with right Alt.
  const bool altGr = (mod & KMOD_MODE) || ((mod & KMOD_LCTRL) && (mod & KMOD_RALT));
  return {.shift = (mod & KMOD_SHIFT) != 0,
          .ctrl = !altGr && (mod & KMOD_CTRL) != 0,
          .alt = !altGr && (mod & KMOD_ALT) != 0};
}

// F1..F10 by modifier, then F11 and F12: the PC numbers them apart.
uint8_t functionKey(int index, const Held& held) {  // index 0 for F1
  if (index < 10) {
    const int base = held.alt     ? kScanAltF1
                     : held.ctrl  ? kScanCtrlF1
                     : held.shift ? kScanShiftF1
                                  : kScanF1;
    return static_cast<uint8_t>(base + index);
  }
  const int base = held.alt     ? kScanAltF11
                   : held.ctrl  ? kScanCtrlF11
                   : held.shift ? kScanShiftF11
                                : kScanF11;
  return static_cast<uint8_t>(base + (index - 10));
}

// Alt with a key of the typing block: the letters and the top row give the
// key's scan code (the top row shifted up to Alt+1 .. Alt+=), the rest
// nothing.
std::optional<KeyStroke> altKey(SDL_Scancode key) {
  if (isLetterKey(key)) return KeyStroke{0, pcScanCode(key)};
  if (isDigitKey(key))
    return KeyStroke{0, static_cast<uint8_t>(kScanAlt1 + (key - SDL_SCANCODE_1))};
  if (key == SDL_SCANCODE_MINUS) return KeyStroke{0, kScanAltMinus};
  if (key == SDL_SCANCODE_EQUALS) return KeyStroke{0, kScanAltEquals};
  return std::nullopt;
}

// Ctrl with a key of the typing block. Letters follow the user's layout;
// a layout without Latin letters falls back to the letter of the position.
// The control codes on punctuation and digits stay on the keys the PC has
// them on, so they can be typed whatever those keys print.
std::optional<KeyStroke> ctrlKey(SDL_Scancode key, SDL_Keycode sym) {
  const uint8_t scan = pcScanCode(key);
  if (sym >= SDLK_a && sym <= SDLK_z)
    return KeyStroke{static_cast<uint8_t>(sym - SDLK_a + 1), scan};
  switch (key) {
    case SDL_SCANCODE_2: return KeyStroke{0, kScanCtrl2};
    case SDL_SCANCODE_6: return KeyStroke{30, scan};
    case SDL_SCANCODE_MINUS: return KeyStroke{31, scan};
    case SDL_SCANCODE_LEFTBRACKET: return KeyStroke{27, scan};
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return KeyStroke{28, scan};
    case SDL_SCANCODE_RIGHTBRACKET: return KeyStroke{29, scan};
    case SDL_SCANCODE_SPACE: return KeyStroke{' ', scan};
    default: break;
  }
  const bool latinSym = sym >= 0 && sym < 0x80;
  if (!latinSym && isLetterKey(key))
    return KeyStroke{static_cast<uint8_t>(key - SDL_SCANCODE_A + 1), scan};
  return std::nullopt;
}

std::optional<KeyStroke> cursorKey(uint8_t cursor, const Held& held) {
  if (cursor == kScanKeypadCentre || held.alt) return std::nullopt;
  if (held.ctrl) {
    if (const uint8_t scan = ctrlCursorKey(cursor)) return KeyStroke{0, scan};
    return std::nullopt;
  }
  return KeyStroke{0, cursor};
}

KeyPress pressFor(SDL_Scancode key, SDL_Keycode sym, uint16_t mod, const Held& held) {
  KeyPress press;
  auto give = [&](std::optional<KeyStroke> stroke) {
    if (stroke) press.strokes.push_back(*stroke);
    return press;
  };

  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F12)
    return give(KeyStroke{0, functionKey(key - SDL_SCANCODE_F1, held)});

  switch (key) {
    case SDL_SCANCODE_PRINTSCREEN:
      if (held.ctrl && !held.alt) return give(KeyStroke{0, kScanCtrlPrtSc});
      press.action = WindowAction::Screenshot;
      return press;
    case SDL_SCANCODE_PAUSE:
    case SDL_SCANCODE_SCROLLLOCK:  // Ctrl+Break on the PC
      return give(held.ctrl ? std::optional(KeyStroke{0, 0}) : std::nullopt);
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      if (held.alt) {
        press.action = WindowAction::ToggleFullscreen;
        return press;
      }
      return give(KeyStroke{static_cast<uint8_t>(held.ctrl ? 10 : 13), kScanEnter});
    case SDL_SCANCODE_ESCAPE:
      return give(held.alt ? std::nullopt : std::optional(KeyStroke{27, kScanEscape}));
    case SDL_SCANCODE_BACKSPACE:
      if (held.alt) return press;
      return give(KeyStroke{static_cast<uint8_t>(held.ctrl ? 127 : 8), kScanBackspace});
    case SDL_SCANCODE_TAB:
      if (held.alt || held.ctrl) return press;
      return give(held.shift ? KeyStroke{0, kScanShiftTab} : KeyStroke{9, kScanTab});
    default: break;
  }

  if (const uint8_t cursor = greyCursorKey(key)) return give(cursorKey(cursor, held));
  if (const uint8_t cursor = keypadCursorKey(key)) {
    // Num Lock turns the keypad into digits and Shift turns it back, as on
    // the PC; digits come as text input. Ctrl always gives the cursor keys.
    const bool digits = !isNavigationSym(sym) && ((mod & KMOD_NUM) != 0) != held.shift;
    if (digits && !held.ctrl && !held.alt) return press;
    return give(cursorKey(cursor, held));
  }

  // The typing block: without Ctrl or Alt its characters come as text input.
  if (held.alt) return give(altKey(key));
  if (held.ctrl) return give(ctrlKey(key, sym));
  return press;
}

}  // namespace

KeyPress keyDown(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod) {
  if (isModifierOrLock(scancode) && !(scancode == SDL_SCANCODE_SCROLLLOCK && (mod & KMOD_CTRL)))
    return {};
  const Held held = heldModifiers(mod);
  KeyPress press = pressFor(scancode, sym, mod, held);
  // With Ctrl or Alt nothing is typed as text: whatever text input the key
  // still brings (Alt+; on X11 brings ";") belongs to this key press.
  press.swallowText = held.ctrl || held.alt;
  return press;
}

namespace {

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

// Decodes one well-formed UTF-8 sequence at the start of `text` into `cp`
// and returns its length, or 0 for a byte that starts none.
size_t decodeUtf8(std::string_view text, char32_t& cp) {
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
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return length;
}

}  // namespace

std::vector<KeyStroke> textInput(std::string_view utf8) {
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
