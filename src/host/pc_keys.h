#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/key_buffer.h"

namespace zimbrook {

// What a key press means to the PC keyboard, whatever sends it: the window
// and the terminal both turn their keys into these, so one key gives the
// program the same keystroke in either.

// The modifiers held with a key. With several, Alt counts before Ctrl and
// Ctrl before Shift, as the PC's keyboard handler took them.
struct Held {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// F1..F12 (index 0 for F1) with the modifiers held.
KeyStroke functionKey(int index, const Held& held);

// A cursor or editing key (kScanHome .. kScanDel, by the scan code of its
// keypad twin) with the modifiers held; nothing for the combinations the PC
// keyboard gives no keystroke for.
std::optional<KeyStroke> cursorKey(uint8_t cursor, const Held& held);

// Alt with the key of the typing block that has scan code `scan`: the
// letters give their own scan code, the top row Alt+1 .. Alt+=, the other
// keys nothing.
std::optional<KeyStroke> altKey(uint8_t scan);

// The scan code of the key that types ASCII character `c` on a US
// layout, either case; 0 when no key of the typing block does.
uint8_t usKeyScan(char c);

// The keystroke of a control character (0-31) as Ctrl with a key types it:
// ^A..^Z on the letters, ^@ on 2, ^[ ^\ ^] on the brackets and backslash,
// ^^ on 6, ^_ on minus. The keys with control characters of their own
// (Backspace, Tab, Enter, Escape) are not asked for here.
KeyStroke controlCharacterKey(uint8_t code);

// Code page 437 keystrokes for the characters of `utf8`, as typed text:
// characters outside the code page, control characters and malformed bytes
// give nothing.
std::vector<KeyStroke> textKeys(std::string_view utf8);

// Decodes one well-formed UTF-8 sequence at the start of `text` into `cp`
// and returns its length; 0 for bytes that start none. `complete` (if
// given) is set false when the bytes so far could still become one.
size_t decodeUtf8(std::string_view text, char32_t& cp, bool* complete = nullptr);

}  // namespace zimbrook
