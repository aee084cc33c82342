/*
 * Turns code page 437 bytes into UTF-8 by table lookup and bit packing. Each byte becomes a code
 * point in cp437ToUnicode, and appendUtf8 adds that to the output; cp437ToUtf8 runs the pair over
 * a string, and rowAsText first cuts a row's trailing blanks. The tables are constant and nothing
 * is kept between calls, so calls need no order or lock.
 */
#include "machine/cp437.h"

#include <array>

namespace zimbrook {
namespace {

// clang-format off
// 0x00-0x1F: what the display hardware draws for the control codes.
constexpr std::array<char16_t, 32> kLow = {
    u' ',    u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',
};

// 0x80-0xFF.
constexpr std::array<char16_t, 128> kHigh = {
    // 0x80
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',
    // 0x90
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',
    // 0xA0
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',
    // 0xB0
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',
    // 0xC0
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',
    // 0xD0
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',
    // 0xE0
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',
    // 0xF0
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',
};
// clang-format on

}  // namespace

char32_t cp437ToUnicode(uint8_t code) {
  if (code < 0x20) return kLow[code];
  // Tested before the ASCII range below, which would pass it through as the DEL control.
  if (code == 0x7F) return U'\u2302';
  if (code < 0x80) return code;
  // The table starts at 0x80, so 0x9B reads entry 27, U+00A2.
  return kHigh[code - 0x80];
}

void appendUtf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so the four-byte branch gets nothing above 0x10FFFF.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+2588 becomes E2 96 88.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string cp437ToUtf8(std::string_view bytes) {
  std::string out;
  // Enough for plain ASCII; other characters take two or three bytes and may make the string grow.
  out.reserve(bytes.size());
  for (char c : bytes) appendUtf8(out, cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string rowAsText(std::string_view row) {
  // The explicit length 2 keeps the NUL in the set; without it the view would end there and only
  // spaces be cut.
  const size_t end = row.find_last_not_of(std::string_view(" \0", 2));
  // An empty or all-blank row finds no end and gives an empty string. Blanks before the last
  // character stay, a 0 among them becoming a space.
  return cp437ToUtf8(row.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

}  // namespace zimbrook
