#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "machine/key_buffer.h"

namespace zimbrook {

// What a key press means to the PC keyboard, whatever sends it: the window,
// the terminal and the web page all turn their keys into these, so one key
// gives the program the same keystroke in each.

// The modifiers held with a key. With several, Alt counts before Ctrl and
// Ctrl before Shift, as the PC's keyboard handler took them.
struct Held {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

// The keys of a PC keyboard by where they sit, whatever the user's layout
// prints on them; the letter keys are named by the letters of a US layout.
// Letters, digits, F keys and keypad digits run in order, for hosts to
// count along.
// clang-format off
enum class KeyPosition : uint8_t {
  Other,  // a key the PC has not (F13, Menu, the keypad's operators, ...)
  // The typing block.
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Minus, Equals, LeftBracket, RightBracket, Backslash, Semicolon, Apostrophe, Grave, Comma, Period,
  Slash, Space,
  NonUsHash,       // ISO keyboards: left of Enter, where US keyboards have backslash
  NonUsBackslash,  // ISO keyboards: right of left Shift
  Enter, Escape, Backspace, Tab,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  PrintScreen, ScrollLock, Pause,
  // The grey cursor and editing keys.
  Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right,
  // The keypad.
  Keypad0, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
  KeypadPeriod, KeypadEnter,
  // Modifiers and locks.
  LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt, AltGraph, LeftMeta, RightMeta,
  CapsLock, NumLock,
};
// clang-format on

// What the user's layout puts on a key, as far as the PC keyboard cares.
struct LayoutSymbol {
  char letter = 0;          // the Latin letter on the key, lowercase; 0 for none
  bool latin = false;       // the symbol is an ASCII character
  bool navigation = false;  // a cursor or editing symbol (Home, Up, Clear, ...)
};

// What the host does with a key besides typing it.
enum class WindowAction : uint8_t { None, ToggleFullscreen, Screenshot };

// The keystrokes (usually none or one) that a key going down gives the PC
// keyboard, and what else it asks of the host.
struct KeyPress {
  std::vector<KeyStroke> strokes;
  WindowAction action = WindowAction::None;
  // The key typed its keystroke here (with Ctrl or Alt held): a text input
  // that the same key may still bring is not a second key.
  bool swallowText = false;
};

// A key going down at `key`, with the layout's `symbol` on it, the
// modifiers held and Num Lock on or off. Keys that type a character give
// nothing: the character comes as text, in the user's layout, which only
// the host has. Alt+Enter asks for full screen, Print Screen for a
// screenshot.
KeyPress pcKeyDown(KeyPosition key, const LayoutSymbol& symbol, const Held& held, bool numLock);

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
