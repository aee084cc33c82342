#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/pc_keys.h"
#include "machine/key_buffer.h"

namespace zimbrook {

// The modifier bits the web page passes with a key, from the browser's
// KeyboardEvent (shiftKey, ctrlKey, altKey, metaKey and
// getModifierState("NumLock") / getModifierState("AltGraph")).
inline constexpr uint32_t kWebShift = 1;
inline constexpr uint32_t kWebCtrl = 2;
inline constexpr uint32_t kWebAlt = 4;
inline constexpr uint32_t kWebMeta = 8;
inline constexpr uint32_t kWebNumLock = 16;
inline constexpr uint32_t kWebAltGraph = 32;

// The keystrokes a browser's keydown gives the PC keyboard: `code` is the
// key's position (KeyboardEvent.code), `key` what the layout makes of it
// (KeyboardEvent.key). A browser brings no separate text for a key, so a key
// that types gives its own character here, in code page 437 (characters
// outside it give nothing). With the OS key (Meta) held nothing is typed:
// the combination is the browser's. A key of unknown position, as from an
// on-screen keyboard, types the character it names.
KeyPress webKeyDown(std::string_view code, std::string_view key, uint32_t modifiers);

// Text from an on-screen keyboard's input events: CR, LF or CR LF is Enter,
// BS Backspace, the rest code page 437 characters.
std::vector<KeyStroke> webText(std::string_view utf8);

}  // namespace zimbrook
