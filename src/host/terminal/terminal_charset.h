#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zimbrook {

// The terminal's line-drawing set as terminfo describes it: acsc's pairs
// (the VT100 name of each line-drawing character, then what the terminal
// takes for it) and the sequences that switch to the set and back, and
// that make it available at all (enacs). No pairs: the terminal has none.
struct LineDrawingSet {
  std::string pairs;
  std::string enter, leave, enable;
};

// A glyph as the terminal is sent it in a character set that is not
// UTF-8: always one byte, never a control byte, drawn from the
// line-drawing set or the text one.
struct EncodedGlyph {
  char byte = ' ';
  bool lineDrawing = false;
  bool operator==(const EncodedGlyph&) const = default;
};

// The character set a terminal shows and sends its keys in. In UTF-8 every
// glyph goes as itself. In any other set a glyph goes as itself where the
// set has it as one printable byte (never 0x80-0x9F, which terminals of
// these sets take as C1 control codes; a multi-byte character of the
// Asian sets may take two columns); else the box-drawing and block
// glyphs, and a few symbols, from the terminal's line-drawing set where it
// has them; else as an ASCII stand-in: lines as + - | =, shades and blocks
// as . : #, braille by how many of its dots are set, letters without their
// accents, anything else as '?'.
class TerminalCharset {
 public:
  // UTF-8.
  TerminalCharset() = default;
  // The set `codeset` (as nl_langinfo names it: "UTF-8", "ISO-8859-1",
  // "KOI8-R", ...), with the terminal's line-drawing set. A set iconv does
  // not know is taken as ASCII.
  explicit TerminalCharset(std::string_view codeset, LineDrawingSet lineDrawing = {});

  bool utf8() const { return utf8_; }
  const std::string& name() const { return name_; }
  const LineDrawingSet& lineDrawing() const { return lineDrawing_; }

  // `glyph` (not UTF-8 only): on the terminal, and as plain text, as in
  // what is left on its normal screen, without the line-drawing set.
  EncodedGlyph encode(char32_t glyph) const;
  char plainByte(char32_t glyph) const;

  // Appends `glyph` as plain text in this set.
  void appendPlain(std::string& out, char32_t glyph) const;
  // Code page 437 text as plain text in this set.
  std::string fromCp437(std::string_view bytes) const;

  // Decodes the character at the start of `bytes` into its code point and
  // returns how many bytes it takes; 0 for bytes that begin none, with
  // `complete` (if given) set false when more bytes could still make one.
  size_t decode(std::string_view bytes, char32_t& cp, bool* complete = nullptr) const;

 private:
  // The one printable byte of this set for `glyph`, or 0.
  char ownByte(char32_t glyph) const;
  EncodedGlyph compute(char32_t glyph) const;

  bool utf8_ = true;
  bool known_ = false;  // iconv converts it
  std::string name_ = "UTF-8";
  LineDrawingSet lineDrawing_;
  // The terminal's character for each VT100 line-drawing name (0x60-0x7E
  // and the few below), 0 where it has none.
  std::array<char, 128> lineDrawingChars_{};
  bool singleByte_ = true;
  // Each byte's code point in a set of one byte a character; 0xFFFFFFFF
  // for none.
  std::array<char32_t, 256> decoded_{};
  // The glyphs of code page 437, which are all a picture holds besides
  // braille.
  std::unordered_map<char32_t, EncodedGlyph> encoded_;
};

// The character set of the locale the environment names (LC_ALL, else
// LC_CTYPE, else LANG), without touching the process's own locale. A C or
// POSIX locale (or none) is taken to be UTF-8, as most terminals are; any
// other locale's set is followed, read from its name when the locale is
// not installed.
std::string localeCodeset();

}  // namespace zimbrook
