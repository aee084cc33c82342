#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/pc_keys.h"
#include "machine/key_buffer.h"

namespace zimbrook {

// The keystrokes that a key going down gives the PC keyboard, by the key's
// position (`scancode`), its meaning in the user's layout (`sym`) and the
// modifiers held. Keys that type a character give nothing here: the
// character comes with the text input event, in the user's keyboard layout.
KeyPress keyDown(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod);

// The characters of a text input event as code page 437 keystrokes;
// characters outside the code page give nothing.
std::vector<KeyStroke> textInput(std::string_view utf8);

}  // namespace zimbrook
