#include "host/sdl/sdl_keys.h"

#include <optional>

#include "host/pc_keys.h"
#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

bool isLetterKey(SDL_Scancode key) { return key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z; }
bool isDigitKey(SDL_Scancode key) { return key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0; }

// The PC scan code of a key of the typing block, 0 for the others.
uint8_t pcScanCode(SDL_Scancode key) {
  if (isLetterKey(key)) return usKeyScan(static_cast<char>('a' + (key - SDL_SCANCODE_A)));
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

bool isModifierOrLock(SDL_Scancode key) {
  return (key >= SDL_SCANCODE_LCTRL && key <= SDL_SCANCODE_RGUI) || key == SDL_SCANCODE_MODE ||
         key == SDL_SCANCODE_CAPSLOCK || key == SDL_SCANCODE_NUMLOCKCLEAR ||
         key == SDL_SCANCODE_SCROLLLOCK;
}

Held heldModifiers(uint16_t mod) {
  // AltGr types characters of the layout, which come as text input. X11
  // reports it as Mode; Windows as left Ctrl together with right Alt.
  const bool altGr = (mod & KMOD_MODE) || ((mod & KMOD_LCTRL) && (mod & KMOD_RALT));
  return {.shift = (mod & KMOD_SHIFT) != 0,
          .ctrl = !altGr && (mod & KMOD_CTRL) != 0,
          .alt = !altGr && (mod & KMOD_ALT) != 0};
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

KeyPress pressFor(SDL_Scancode key, SDL_Keycode sym, uint16_t mod, const Held& held) {
  KeyPress press;
  auto give = [&](std::optional<KeyStroke> stroke) {
    if (stroke) press.strokes.push_back(*stroke);
    return press;
  };

  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F12)
    return give(functionKey(key - SDL_SCANCODE_F1, held));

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
  if (held.alt) return give(altKey(pcScanCode(key)));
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

std::vector<KeyStroke> textInput(std::string_view utf8) { return textKeys(utf8); }

}  // namespace zimbrook
