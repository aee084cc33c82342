/*
 * Converts code points to the bytes a terminal's character set can show, and the terminal's bytes
 * back to code points, with iconv behind both directions. For a set other than UTF-8 the
 * constructor does the costly work once: the line-drawing table first, then the code point of each
 * single byte, then the encodings of the code page 437 glyphs, which need the line-drawing table.
 * The encoding methods look a glyph up there and work out any other on the spot, by the same order
 * of choices. The const methods change no member, so nothing is cached after construction.
 * localeCodeset stands apart and yields a codeset name of the kind the constructor takes.
 */
#include "host/terminal/terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "host/pc_keys.h"
#include "machine/cp437.h"

namespace zimbrook {

namespace {

// Lies above U+10FFFF, the last code point, so it can't be confused with a decoded character.
constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// A conversion descriptor, closed with its scope.
class Conversion {
 public:
  // iconv_open reports failure as -1 cast to iconv_t, so ok() has to hold before get() is used.
  Conversion(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Conversion() {
    if (ok()) iconv_close(cd_);
  }
  // A copy would close the same descriptor a second time.
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool printableByte(uint8_t b) { return (b >= 0x20 && b < 0x7F) || b >= 0xA0; }

// `glyph` as the one byte the set converting into takes for it; 0 when it
// takes none, or more than one, or a control byte.
char singleByteOf(iconv_t cd, char32_t glyph) {
  // Low byte first whatever the host's own order, to match the UTF-32LE the descriptor was opened
  // with: U+2500 goes in as 00 25 00 00.
  char in[4] = {static_cast<char>(glyph), static_cast<char>(glyph >> 8),
                static_cast<char>(glyph >> 16), static_cast<char>(glyph >> 24)};
  char out[16];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = sizeof in, outLeft = sizeof out;
  // Puts the descriptor back in its initial state, since one descriptor serves many glyphs and an
  // earlier one may have left it shifted or failed halfway.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t converted = iconv(cd, &inAt, &inLeft, &outAt, &outLeft);
  // A set with shift states goes back to its first one.
  const size_t reset = iconv(cd, nullptr, nullptr, &outAt, &outLeft);
  // The bytes of the reset count too, so a character that needs a shift sequence around it is
  // longer than one byte and is refused.
  if (converted == static_cast<size_t>(-1) || reset == static_cast<size_t>(-1) ||
      outAt - out != 1 || !printableByte(static_cast<uint8_t>(out[0])))
    return 0;
  return out[0];
}

// The VT100 line-drawing character that stands for `glyph`, or 0.
char lineDrawingName(char32_t glyph) {
  // The set has a single weight of line, so single, double and mixed forms share a name: U+250C,
  // U+2552, U+2553 and U+2554 all give 'l'. Callers use the result as an index without testing it,
  // so 0 must stay a name without a character in lineDrawingChars_.
  switch (glyph) {
    case U'\u2500':
    case U'\u2550': return 'q';  // horizontal
    case U'\u2502':
    case U'\u2551': return 'x';  // vertical
    case U'\u250C':
    case U'\u2552':
    case U'\u2553':
    case U'\u2554': return 'l';
    case U'\u2510':
    case U'\u2555':
    case U'\u2556':
    case U'\u2557': return 'k';
    case U'\u2514':
    case U'\u2558':
    case U'\u2559':
    case U'\u255A': return 'm';
    case U'\u2518':
    case U'\u255B':
    case U'\u255C':
    case U'\u255D': return 'j';
    case U'\u251C':
    case U'\u255E':
    case U'\u255F':
    case U'\u2560': return 't';
    case U'\u2524':
    case U'\u2561':
    case U'\u2562':
    case U'\u2563': return 'u';
    case U'\u252C':
    case U'\u2564':
    case U'\u2565':
    case U'\u2566': return 'w';
    case U'\u2534':
    case U'\u2567':
    case U'\u2568':
    case U'\u2569': return 'v';
    case U'\u253C':
    case U'\u256A':
    case U'\u256B':
    case U'\u256C': return 'n';
    case U'\u2591':
    case U'\u2592':
    case U'\u2593': return 'a';  // the checker board
    case U'\u2588':
    case U'\u25A0': return '0';  // a solid block
    case U'\u2666': return '`';  // a diamond
    case U'\u00B0': return 'f';
    case U'\u00B1': return 'g';
    case U'\u2264': return 'y';
    case U'\u2265': return 'z';
    case U'\u03C0': return '{';
    case U'\u00A3': return '}';
    case U'\u2022':
    case U'\u2219':
    case U'\u00B7': return '~';  // a bullet
    case U'\u2190':
    case U'\u25C4': return ',';
    case U'\u2192':
    case U'\u25BA': return '+';
    case U'\u2193':
    case U'\u25BC': return '.';
    case U'\u2191':
    case U'\u25B2': return '-';
    default: return 0;
  }
}

// The ASCII character nearest `glyph` in looks: shades and braille by how
// much of the cell they fill, letters without their accents.
char asciiStandIn(char32_t glyph) {
  // Each path from here returns a printable ASCII character, which lets the callers use this as
  // the last resort without a check.
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<char>(glyph);
  if (glyph >= 0x2800 && glyph <= 0x28FF) {
    // The low eight bits of a braille code point are its dots, one bit each: U+2847 leaves 0x47,
    // four bits set, and gives ':'.
    const int dots = std::popcount(static_cast<unsigned>(glyph - 0x2800));
    return dots == 0 ? ' ' : dots <= 2 ? '.' : dots <= 5 ? ':' : '#';
  }
  if (glyph >= 0x2500 && glyph <= 0x257F) {
    switch (glyph) {
      case U'\u2500': return '-';
      case U'\u2550': return '=';
      case U'\u2502':
      case U'\u2551': return '|';
      default: return '+';
    }
  }
  // The Latin-1 letters and signs.
  static constexpr char kLatin1[] = " !cL?Y|S\"ca<--R-o+23'uP.,1o>????"
                                    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPs"
                                    "aaaaaaaceeeeiiiidnooooo/ouuuuypy";
  // One entry for each of 0xA0-0xFF plus the closing NUL, so a character lost from the table stops
  // the build instead of shifting those after it. U+00E9 is entry 73, an 'e'.
  static_assert(sizeof kLatin1 == 0x60 + 1);
  if (glyph >= 0xA0 && glyph <= 0xFF) return kLatin1[glyph - 0xA0];
  switch (glyph) {
    case U'\u2591': return '.';
    case U'\u2592':
    case U'\u2584':
    case U'\u2580':
    case U'\u258C':
    case U'\u2590': return ':';
    case U'\u2593':
    case U'\u2588':
    case U'\u25A0':
    case U'\u25D8':
    case U'\u25D9': return '#';
    case U'\u263A':
    case U'\u263B':
    case U'\u25CB':
    case U'\u2642':
    case U'\u2640':
    case U'\u03C3':
    case U'\u03C6':
    case U'\u0398':
    case U'\u03A6':
    case U'\u03A9': return 'o';
    case U'\u2665':
    case U'\u2666':
    case U'\u2663':
    case U'\u2660':
    case U'\u2022':
    case U'\u263C': return '*';
    case U'\u2219': return '.';
    case U'\u266A':
    case U'\u266B': return 'd';
    case U'\u25BA':
    case U'\u2192': return '>';
    case U'\u25C4':
    case U'\u2190': return '<';
    case U'\u25B2':
    case U'\u2191':
    case U'\u2302': return '^';
    case U'\u25BC':
    case U'\u2193': return 'v';
    case U'\u2195':
    case U'\u21A8':
    case U'\u2320':
    case U'\u2321': return '|';
    case U'\u2194':
    case U'\u25AC':
    case U'\u2310': return '-';
    case U'\u203C': return '!';
    case U'\u221F': return 'L';
    case U'\u20A7': return 'P';
    case U'\u0192': return 'f';
    case U'\u03B1': return 'a';
    case U'\u0393': return 'G';
    case U'\u03C0':
    case U'\u2229':
    case U'\u207F': return 'n';
    case U'\u03A3': return 'E';
    case U'\u03C4': return 't';
    case U'\u03B4': return 'd';
    case U'\u03B5': return 'e';
    case U'\u221E': return '8';
    case U'\u2261': return '=';
    case U'\u2264': return '<';
    case U'\u2265': return '>';
    case U'\u2248': return '~';
    case U'\u221A': return 'v';
    default: return '?';
  }
}

// The codeset part of a locale's name ("de_DE.ISO-8859-1@euro"), if any.
std::string codesetOfName(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  // For "de_DE.ISO-8859-1@euro" the dot is at 5 and the '@' at 16, which leaves 10 characters.
  // Without an '@' the length comes out huge and substr cuts it to the end of the name.
  const std::string_view codeset = name.substr(dot + 1, name.find('@', dot) - dot - 1);
  return std::string(codeset);
}

// Ignores case, hyphens and underscores, so "utf8", "UTF-8" and "utf_8" all match.
bool isUtf8Name(std::string_view name) {
  std::string folded;
  for (const char c : name)
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return folded == "UTF8";
}

}  // namespace

TerminalCharset::TerminalCharset(std::string_view codeset, LineDrawingSet lineDrawing)
    : utf8_(isUtf8Name(codeset)), name_(codeset), lineDrawing_(std::move(lineDrawing)) {
  // The tables stay unfilled for UTF-8: appendPlain, fromCp437 and decode test utf8_ before they
  // would need them, but encode and plainByte don't.
  if (utf8_) return;
  // Without both sequences the terminal can't be switched to the set and back, so the pairs are
  // ignored and the table stays all zero.
  if (!lineDrawing_.enter.empty() && !lineDrawing_.leave.empty()) {
    const std::string& pairs = lineDrawing_.pairs;
    // "q-x|" makes 'q' stand for '-' and 'x' for '|'. An odd last byte is dropped, and a name
    // given twice keeps its later value.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      const auto name = static_cast<uint8_t>(pairs[i]), value = static_cast<uint8_t>(pairs[i + 1]);
      if (name < 0x80 && value >= 0x20 && value < 0x7F)
        lineDrawingChars_[name] = static_cast<char>(value);
    }
  }

  // Control codes and 0x7F keep this mark, so outside UTF-8 decode returns 0 for them.
  decoded_.fill(kNoCharacter);
  for (int b = 0x20; b < 0x7F; ++b) decoded_[b] = static_cast<char32_t>(b);
  const Conversion toSet(name_.c_str(), "UTF-32LE");
  const Conversion fromSet("UTF-32LE", name_.c_str());
  known_ = toSet.ok() && fromSet.ok();
  if (known_) {
    for (int b = 0x80; b < 0x100; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* inAt = &in;
      char* outAt = out;
      size_t inLeft = 1, outLeft = sizeof out;
      iconv(fromSet.get(), nullptr, nullptr, nullptr, nullptr);
      if (iconv(fromSet.get(), &inAt, &inLeft, &outAt, &outLeft) != static_cast<size_t>(-1)) {
        // Four bytes of UTF-32 are exactly one code point; a byte that converts to none or to
        // several stays marked as no character.
        if (outAt - out == 4)
          decoded_[b] = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
                        static_cast<uint8_t>(out[2]) << 16 |
                        static_cast<char32_t>(static_cast<uint8_t>(out[3])) << 24;
      } else if (errno == EINVAL) {
        // iconv gives EINVAL for input that stops short, unlike the EILSEQ of an invalid byte. One
        // such byte is enough to send decode down its multi-byte path.
        singleByte_ = false;  // the first byte of a longer character
      }
    }
  }

  // Makes the same choices in the same order as compute, but with one descriptor for all the
  // glyphs where ownByte opens one per call. A change to the order belongs in both places.
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = cp437ToUnicode(static_cast<uint8_t>(code));
    EncodedGlyph encoded;
    if (const char own = known_ ? singleByteOf(toSet.get(), glyph) : 0) {
      encoded.byte = own;
    } else if (const char line = lineDrawingChars_[static_cast<uint8_t>(lineDrawingName(glyph))]) {
      encoded = {line, true};
    } else {
      encoded.byte = asciiStandIn(glyph);
    }
    encoded_[glyph] = encoded;
  }
}

char TerminalCharset::ownByte(char32_t glyph) const {
  if (glyph >= 0x20 && glyph < 0x7F) return static_cast<char>(glyph);
  if (!known_) return 0;
  const Conversion toSet(name_.c_str(), "UTF-32LE");
  return toSet.ok() ? singleByteOf(toSet.get(), glyph) : 0;
}

EncodedGlyph TerminalCharset::compute(char32_t glyph) const {
  if (const char own = ownByte(glyph)) return {own, false};
  if (const char line = lineDrawingChars_[static_cast<uint8_t>(lineDrawingName(glyph))])
    return {line, true};
  return {asciiStandIn(glyph), false};
}

EncodedGlyph TerminalCharset::encode(char32_t glyph) const {
  if (glyph >= 0x20 && glyph < 0x7F) return {static_cast<char>(glyph), false};
  // Braille is all the ASCII shades: no set has it.
  if (glyph >= 0x2800 && glyph <= 0x28FF) return {asciiStandIn(glyph), false};
  if (const auto it = encoded_.find(glyph); it != encoded_.end()) return it->second;
  return compute(glyph);
}

char TerminalCharset::plainByte(char32_t glyph) const {
  const EncodedGlyph encoded = encode(glyph);
  // A line-drawing byte means something else in the text set: U+2500 sent as 'q' would read as the
  // letter, so it becomes '-' here.
  return encoded.lineDrawing ? asciiStandIn(glyph) : encoded.byte;
}

void TerminalCharset::appendPlain(std::string& out, char32_t glyph) const {
  if (utf8_)
    appendUtf8(out, glyph);
  else
    out += plainByte(glyph);
}

std::string TerminalCharset::fromCp437(std::string_view bytes) const {
  if (utf8_) return cp437ToUtf8(bytes);
  std::string out;
  // Outside UTF-8 each input byte becomes exactly one output byte, so this is the final size.
  out.reserve(bytes.size());
  for (const char c : bytes) appendPlain(out, cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

size_t TerminalCharset::decode(std::string_view bytes, char32_t& cp, bool* complete) const {
  if (utf8_) return decodeUtf8(bytes, cp, complete);
  if (complete) *complete = true;
  if (bytes.empty()) return 0;
  const auto lead = static_cast<uint8_t>(bytes[0]);
  // Bytes below 0x80 go through the table even in a multi-byte set, so ASCII needs no conversion.
  if (singleByte_ || lead < 0x80) {
    if (decoded_[lead] == kNoCharacter) return 0;
    cp = decoded_[lead];
    return 1;
  }
  // A set of several bytes a character: one character's worth converted.
  const Conversion fromSet("UTF-32LE", name_.c_str());
  if (!fromSet.ok()) return 0;
  constexpr size_t kLongest = 4;
  char* inAt = const_cast<char*>(bytes.data());
  size_t inLeft = std::min(bytes.size(), kLongest);
  const size_t offered = inLeft;
  // Room for one code point only, so iconv stops after the first character even when more follow.
  // That stop is reported as an error, hence the test on the output written rather than on the
  // result. With two characters of two bytes each, 4 bytes are offered, 2 are left, and 2 is
  // returned.
  char out[4];
  char* outAt = out;
  size_t outLeft = sizeof out;
  const size_t converted = iconv(fromSet.get(), &inAt, &inLeft, &outAt, &outLeft);
  const int error = converted == static_cast<size_t>(-1) ? errno : 0;
  if (outAt - out == 4) {
    // The casts to uint8_t keep a signed char from spreading its sign over the higher bits.
    cp = static_cast<uint8_t>(out[0]) | static_cast<uint8_t>(out[1]) << 8 |
         static_cast<uint8_t>(out[2]) << 16 |
         static_cast<char32_t>(static_cast<uint8_t>(out[3])) << 24;
    return offered - inLeft;
  }
  // Once kLongest bytes are there, a sequence still unfinished counts as no character, so a caller
  // isn't told to wait for more without end.
  if (error == EINVAL && bytes.size() < kLongest && complete) *complete = false;
  return 0;
}

std::string localeCodeset() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to an empty string counts as unset, and the next one is tried.
    if (value && *value) {
      name = value;
      break;
    }
  }
  const std::string_view locale = name ? name : "";
  // Decided by name before any locale is loaded, since the codeset reported for these would be an
  // ASCII one.
  if (locale.empty() || locale == "C" || locale == "POSIX") return "UTF-8";
  std::string codeset;
  if (const locale_t loaded = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    // Copied into the string before freelocale, after which the returned pointer may no longer be
    // valid.
    codeset = nl_langinfo_l(CODESET, loaded);
    freelocale(loaded);
  } else {
    // Not installed here (a terminal logged in from elsewhere): its name
    // still tells the set the terminal shows.
    codeset = codesetOfName(locale);
  }
  return codeset.empty() ? "UTF-8" : codeset;
}

}  // namespace zimbrook
