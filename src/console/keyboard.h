#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/key_buffer.h"

namespace zimbrook {

// The keyboard's own state for a run.
struct Keyboard {
  // The last byte a typed line took from redirected input was a carriage
  // return. Kept between lines: the line feed of a CR LF pair is the first
  // byte the next line reads, and must not end that line at once.
  bool afterCarriageReturn = false;
};

// A key string: empty (no key), one byte (an ordinary key's character) or
// a zero byte followed by the scan code of an extended key.
using KeyString = std::string;

// Looks for a waiting key without ever waiting. Keys the program does not
// know are dropped and never end a wait. When standard input is redirected
// its next byte is the key, and its end ends the program.
KeyString pollKey();

// The next key for a reader of keys (pollKey and takeLineKey), taken
// without waiting and without any side effect on the screen or the run.
// Discarded keys are skipped; Ctrl+Break comes as a break of its own.
struct TakenKey {
  enum class Kind : uint8_t { None, Key, Break, InputEnded };
  Kind kind = Kind::None;
  KeyString key;  // for Kind::Key; a redirected byte is a one-byte key
};
TakenKey takeKey();

// The next key for the line editor, taken without waiting. The recording
// is told of each key and break before the editor acts on it. With
// redirected input CR, LF and CR LF each end a line, all coming as a
// carriage return. A Ctrl+Break that found the queue full comes as a
// break too, though no key was taken.
TakenKey takeLineKey();

// The key string a keystroke gives, or nothing for a discarded key.
std::optional<KeyString> keyStringFor(KeyStroke key);

// Byte-wise, unsigned, a prefix before its extensions: <0, 0 or >0.
int compareStrings(std::string_view a, std::string_view b);
void assignString(std::string& variable, std::string_view value);

}  // namespace zimbrook
