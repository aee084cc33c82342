/*
 * Turns SDL key and text events into keystrokes for the emulated PC keyboard. A key going down is
 * reduced to three views that don't depend on SDL: its position from a lookup table, what its
 * layout symbol says, and the modifiers held. pcKeyDown decides from these and Num Lock what the
 * key gives. Typed characters take the other path, through textInput, so WindowHost::handle feeds
 * both into the same key buffer and uses the press's swallowText to drop a text event that
 * follows.
 */
#include "host/sdl/sdl_keys.h"

#include <array>

namespace zimbrook {

namespace {

// A run of `count` scancodes from `first` whose keys follow on from
// `position`.
struct ScancodeRun {
  SDL_Scancode first;
  // Positions are reached by adding to this one, so the enumerators of a run must be consecutive
  // and in scancode order: SDL_SCANCODE_C is 2 past A and gives the value of KeyPosition::A plus
  // 2.
  KeyPosition position;
  int count = 1;
};

// clang-format off
constexpr ScancodeRun kScancodes[] = {
    {SDL_SCANCODE_A, KeyPosition::A, 26},
    {SDL_SCANCODE_1, KeyPosition::Digit1, 9},
    {SDL_SCANCODE_0, KeyPosition::Digit0},
    {SDL_SCANCODE_MINUS, KeyPosition::Minus},
    {SDL_SCANCODE_EQUALS, KeyPosition::Equals},
    {SDL_SCANCODE_LEFTBRACKET, KeyPosition::LeftBracket},
    {SDL_SCANCODE_RIGHTBRACKET, KeyPosition::RightBracket},
    {SDL_SCANCODE_BACKSLASH, KeyPosition::Backslash},
    {SDL_SCANCODE_NONUSHASH, KeyPosition::NonUsHash},
    {SDL_SCANCODE_SEMICOLON, KeyPosition::Semicolon},
    {SDL_SCANCODE_APOSTROPHE, KeyPosition::Apostrophe},
    {SDL_SCANCODE_GRAVE, KeyPosition::Grave},
    {SDL_SCANCODE_COMMA, KeyPosition::Comma},
    {SDL_SCANCODE_PERIOD, KeyPosition::Period},
    {SDL_SCANCODE_SLASH, KeyPosition::Slash},
    {SDL_SCANCODE_SPACE, KeyPosition::Space},
    {SDL_SCANCODE_NONUSBACKSLASH, KeyPosition::NonUsBackslash},
    {SDL_SCANCODE_RETURN, KeyPosition::Enter},
    {SDL_SCANCODE_ESCAPE, KeyPosition::Escape},
    {SDL_SCANCODE_BACKSPACE, KeyPosition::Backspace},
    {SDL_SCANCODE_TAB, KeyPosition::Tab},
    {SDL_SCANCODE_F1, KeyPosition::F1, 12},
    {SDL_SCANCODE_PRINTSCREEN, KeyPosition::PrintScreen},
    {SDL_SCANCODE_SCROLLLOCK, KeyPosition::ScrollLock},
    {SDL_SCANCODE_PAUSE, KeyPosition::Pause},
    {SDL_SCANCODE_INSERT, KeyPosition::Insert},
    {SDL_SCANCODE_DELETE, KeyPosition::Delete},
    {SDL_SCANCODE_HOME, KeyPosition::Home},
    {SDL_SCANCODE_END, KeyPosition::End},
    {SDL_SCANCODE_PAGEUP, KeyPosition::PageUp},
    {SDL_SCANCODE_PAGEDOWN, KeyPosition::PageDown},
    {SDL_SCANCODE_UP, KeyPosition::Up},
    {SDL_SCANCODE_DOWN, KeyPosition::Down},
    {SDL_SCANCODE_LEFT, KeyPosition::Left},
    {SDL_SCANCODE_RIGHT, KeyPosition::Right},
    {SDL_SCANCODE_KP_1, KeyPosition::Keypad1, 9},
    {SDL_SCANCODE_KP_0, KeyPosition::Keypad0},
    {SDL_SCANCODE_KP_PERIOD, KeyPosition::KeypadPeriod},
    {SDL_SCANCODE_KP_ENTER, KeyPosition::KeypadEnter},
    {SDL_SCANCODE_LSHIFT, KeyPosition::LeftShift},
    {SDL_SCANCODE_RSHIFT, KeyPosition::RightShift},
    {SDL_SCANCODE_LCTRL, KeyPosition::LeftCtrl},
    {SDL_SCANCODE_RCTRL, KeyPosition::RightCtrl},
    {SDL_SCANCODE_LALT, KeyPosition::LeftAlt},
    {SDL_SCANCODE_RALT, KeyPosition::RightAlt},
    {SDL_SCANCODE_MODE, KeyPosition::AltGraph},
    {SDL_SCANCODE_LGUI, KeyPosition::LeftMeta},
    {SDL_SCANCODE_RGUI, KeyPosition::RightMeta},
    {SDL_SCANCODE_CAPSLOCK, KeyPosition::CapsLock},
    {SDL_SCANCODE_NUMLOCKCLEAR, KeyPosition::NumLock},
};
// clang-format on

KeyPosition positionOf(SDL_Scancode scancode) {
  // Built once, on the first call; later calls only index it.
  static const auto table = [] {
    std::array<KeyPosition, SDL_NUM_SCANCODES> t{};  // all KeyPosition::Other
    // The writes are not bounds-checked, so a run must end below SDL_NUM_SCANCODES. Where two runs
    // overlap, the later one wins.
    for (const ScancodeRun& run : kScancodes)
      for (int i = 0; i < run.count; ++i)
        t[run.first + i] = static_cast<KeyPosition>(static_cast<int>(run.position) + i);
    return t;
  }();
  return scancode >= 0 && scancode < SDL_NUM_SCANCODES ? table[scancode] : KeyPosition::Other;
}

// Whether the layout itself says a keypad key is a cursor key: some
// systems hand out the navigation symbols with Num Lock off instead of the
// keypad digits.
bool isNavigationSym(SDL_Keycode sym) {
  // The separate cursor keys give these symbols too, so a true result alone does not mean the
  // keypad; the position tells them apart.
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

LayoutSymbol layoutSymbol(SDL_Keycode sym) {
  // SDL's letter symbols are lower case whatever Shift does, so Shift+A still gives 'a'. Keys
  // without a character have a high bit set in their symbol and fail the 0x80 test, as does a
  // Cyrillic letter such as 0x444; Enter (13) passes.
  return {.letter = sym >= SDLK_a && sym <= SDLK_z ? static_cast<char>(sym) : '\0',
          .latin = sym >= 0 && sym < 0x80,
          .navigation = isNavigationSym(sym)};
}

Held heldModifiers(uint16_t mod) {
  // AltGr types characters of the layout, which come as text input. X11
  // reports it as Mode; Windows as left Ctrl together with right Alt.
  const bool altGr = (mod & KMOD_MODE) || ((mod & KMOD_LCTRL) && (mod & KMOD_RALT));
  // Shift survives AltGr, while Ctrl and Alt are both cleared. Left Ctrl with left Alt is not
  // AltGr and reports both.
  return {.shift = (mod & KMOD_SHIFT) != 0,
          .ctrl = !altGr && (mod & KMOD_CTRL) != 0,
          .alt = !altGr && (mod & KMOD_ALT) != 0};
}

}  // namespace

KeyPress keyDown(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod) {
  return pcKeyDown(positionOf(scancode), layoutSymbol(sym), heldModifiers(mod),
                   (mod & KMOD_NUM) != 0);
}

std::vector<KeyStroke> textInput(std::string_view utf8) { return textKeys(utf8); }

}  // namespace zimbrook
