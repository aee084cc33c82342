#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/key_buffer.h"

namespace zimbrook {

// A key string: empty (no key), one byte (an ordinary key's character) or
// a zero byte followed by the scan code of an extended key.
using KeyString = std::string;

// Looks for a waiting key without ever waiting. Keys the program does not
// know are dropped and never end a wait. When standard input is redirected
// its next byte is the key, and its end ends the program.
KeyString pollKey();

// The key string a keystroke gives, or nothing for a discarded key.
std::optional<KeyString> keyStringFor(KeyStroke key);

// Byte-wise, unsigned, a prefix before its extensions: <0, 0 or >0.
int compareStrings(std::string_view a, std::string_view b);
void assignString(std::string& variable, std::string_view value);

}  // namespace zimbrook
