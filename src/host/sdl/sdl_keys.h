#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "machine/key_buffer.h"

namespace zimbrook {

// What the window does with a key besides typing it.
enum class WindowAction : uint8_t { None, ToggleFullscreen, Screenshot };

// The keystrokes (usually none or one) that a key going down gives the
// PC keyboard, by the key's position (`scancode`), its meaning in the
// user's layout (`sym`) and the modifiers held.
struct KeyPress {
  std::vector<KeyStroke> strokes;
  WindowAction action = WindowAction::None;
  // The key typed its keystroke here (with Ctrl or Alt held): a text input
  // that the same key may still bring is not a second key.
  bool swallowText = false;
};

// Keys that type a character give nothing here: the character comes with
// the text input event, in the user's keyboard layout.
KeyPress keyDown(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod);

// The characters of a text input event as code page 437 keystrokes;
// characters outside the code page give nothing.
std::vector<KeyStroke> textInput(std::string_view utf8);

}  // namespace zimbrook
