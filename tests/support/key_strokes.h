#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/key_buffer.h"
#include "machine/scan_codes.h"

namespace zimbrook {

// Keystrokes as a keyboard gives them: a character, or an extended key
// (character 0) by its scan code.
inline KeyStroke ch(char c) { return {static_cast<uint8_t>(c), 0}; }
inline KeyStroke ext(uint8_t scan) { return {0, scan}; }

inline std::vector<KeyStroke> chars(std::string_view text) {
  std::vector<KeyStroke> keys;
  for (char c : text) keys.push_back(ch(c));
  return keys;
}

inline KeyStroke key(uint8_t character, uint8_t scan) { return {character, scan}; }

// Keystrokes as a failing check shows them.
inline std::string describe(const std::vector<KeyStroke>& strokes) {
  std::string out;
  for (const KeyStroke& s : strokes)
    out += "{" + std::to_string(s.character) + "," + std::to_string(s.scan) + "}";
  return out.empty() ? "nothing" : out;
}

inline std::vector<KeyStroke> operator+(std::vector<KeyStroke> a, const std::vector<KeyStroke>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace zimbrook
