#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zimbrook {

// Unicode code point that the PC text-mode glyph for `code` depicts. Control
// codes map to their graphic symbols because the screen shows them that way;
// 0x00 maps to a plain space since it displays blank.
char32_t cp437ToUnicode(uint8_t code);

// Appends `cp` as UTF-8; surrogates and out-of-range values become U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

// Converts code page 437 bytes to UTF-8, byte for byte through cp437ToUnicode.
std::string cp437ToUtf8(std::string_view bytes);
// A row of the screen as a transcript writes it: the text as UTF-8, the
// blanks at its end cut (cells holding 0 show blank too).
std::string rowAsText(std::string_view row);

}  // namespace zimbrook
