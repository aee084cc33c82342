/*
 * Checks how Unicode glyphs and CP437 text become bytes of a terminal's character set, and how
 * bytes from the keyboard become characters again. The outward tests build a TerminalCharset from
 * a set's name, some with a line-drawing set, and compare single glyphs, a sweep over many glyphs,
 * and whole strings. The inward test feeds byte sequences, whole and cut short, to decode. The
 * last test covers the step before these, choosing the set's name from the locale variables; it
 * changes the process's environment through a scoped object that puts it back.
 */
#include "host/terminal/terminal_charset.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/cp437.h"

namespace zimbrook {
namespace {

// xterm's: no solid block among its line-drawing characters.
const LineDrawingSet kXtermLines{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0",
                                 "\x1b(B", ""};

// The flag tells which set the byte is read in: 'q' with false is the letter q, with true the
// horizontal line the same byte draws while line drawing is switched on.
EncodedGlyph own(char byte) { return {byte, false}; }
EncodedGlyph line(char byte) { return {byte, true}; }

// The rows fix an order of preference: the set's own byte, then line drawing, then an ASCII
// look-alike. The pound sign shows all three: 0xA3 in Latin-1 even though line drawing has it, '}'
// in ASCII with lines, 'L' in ASCII alone.
TEST(TerminalCharset, GlyphsGoAsTheSetHasThem) {
  struct Case {
    char32_t glyph;
    EncodedGlyph latin1, asciiWithLines, ascii;
  };
  const Case cases[] = {
      {U'A', own('A'), own('A'), own('A')},
      {U'\u00E9', own('\xE9'), own('e'), own('e')},   // é
      {U'\u00DF', own('\xDF'), own('s'), own('s')},   // ß
      {U'\u00C7', own('\xC7'), own('C'), own('C')},   // Ç
      {U'\u00A3', own('\xA3'), line('}'), own('L')},  // £
      {U'\u00B0', own('\xB0'), line('f'), own('o')},  // °
      {U'\u2500', line('q'), line('q'), own('-')},    // ─
      {U'\u2550', line('q'), line('q'), own('=')},    // ═
      {U'\u2551', line('x'), line('x'), own('|')},    // ║
      {U'\u2554', line('l'), line('l'), own('+')},    // ╔
      {U'\u256B', line('n'), line('n'), own('+')},    // ╫
      {U'\u2592', line('a'), line('a'), own(':')},    // ▒
      {U'\u2591', line('a'), line('a'), own('.')},    // ░
      {U'\u2588', own('#'), own('#'), own('#')},      // █: xterm has no block
      {U'\u2584', own(':'), own(':'), own(':')},      // ▄
      {U'\u03C0', line('{'), line('{'), own('n')},    // π
      {U'\u2219', line('~'), line('~'), own('.')},    // ∙
      {U'\u263A', own('o'), own('o'), own('o')},      // ☺
      {U'\u03A3', own('E'), own('E'), own('E')},      // Σ
      {U'\u2800', own(' '), own(' '), own(' ')},      // braille, no dots
      {U'\u2801', own('.'), own('.'), own('.')},      // one dot
      {U'\u2807', own(':'), own(':'), own(':')},      // three
      {U'\u28FF', own('#'), own('#'), own('#')},      // all eight
      {U'\u0085', own('?'), own('?'), own('?')},      // C1 NEL: never sent
      {U'\u4E00', own('?'), own('?'), own('?')},      // 一
  };
  const TerminalCharset latin1("ISO-8859-1", kXtermLines);
  const TerminalCharset asciiWithLines("ANSI_X3.4-1968", kXtermLines);
  const TerminalCharset ascii("ANSI_X3.4-1968");
  for (const Case& c : cases) {
    // The cast makes the code point print as a number; C++20 deletes the stream operator for
    // char32_t on a char stream.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.glyph));
    EXPECT_EQ(latin1.encode(c.glyph), c.latin1);
    EXPECT_EQ(asciiWithLines.encode(c.glyph), c.asciiWithLines);
    EXPECT_EQ(ascii.encode(c.glyph), c.ascii);
  }
}

// Whatever the set, no glyph of a picture goes as a C1 control byte (or any
// other control byte): the terminals of those sets take 0x80-0x9F as
// controls.
TEST(TerminalCharset, NoSetSendsAControlByte) {
  std::vector<char32_t> glyphs;
  for (int code = 0; code < 256; ++code)
    glyphs.push_back(cp437ToUnicode(static_cast<uint8_t>(code)));
  // Starting at 0x80 brings in the C1 controls themselves, which Latin-1 would otherwise pass
  // through as bytes of the same value.
  for (char32_t g = 0x80; g < 0x300; ++g) glyphs.push_back(g);
  for (char32_t g = 0x2500; g < 0x2600; ++g) glyphs.push_back(g);
  for (char32_t g = 0x2800; g < 0x2900; ++g) glyphs.push_back(g);
  // KOI8-R keeps lines at 0x80-0x9F; CP1252 letters; CP437 its own
  // accented letters; EUC-JP starts characters of three bytes with 0x8F.
  for (const char* set : {"ISO-8859-1", "ISO-8859-15", "KOI8-R", "CP1252", "IBM437", "EUC-JP",
                          "ANSI_X3.4-1968", "NO-SUCH-SET"}) {
    SCOPED_TRACE(set);
    for (const LineDrawingSet& lines : {LineDrawingSet{}, kXtermLines}) {
      const TerminalCharset charset(set, lines);
      // This holds for NO-SUCH-SET too: an unknown name must not turn into UTF-8.
      ASSERT_FALSE(charset.utf8());
      int bad = 0;
      for (const char32_t g : glyphs) {
        // Where char is signed, 0xE9 would be negative and count as below 0x20, so the byte is
        // compared unsigned.
        const auto byte = static_cast<uint8_t>(charset.encode(g).byte);
        // The count goes up just for control bytes, and the first three are reported, so a broken
        // set does not flood the log.
        if ((byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) && ++bad <= 3)
          ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(g) << " as byte " << int{byte};
        const auto plain = static_cast<uint8_t>(charset.plainByte(g));
        // Failures of plainByte add to the same count without a message of their own; the check
        // after the loop reports them.
        if (plain < 0x20 || (plain >= 0x7F && plain <= 0x9F)) ++bad;
      }
      EXPECT_EQ(bad, 0);
    }
  }
  // The set's own forms are used where they are one byte.
  EXPECT_EQ(TerminalCharset("KOI8-R").encode(U'\u2550'), own('\xA0'));  // ═
  // 0xB0 lies above the C1 range, so the set's own byte can go, while 0x82 for é lies inside it
  // and gives way to a plain e.
  EXPECT_EQ(TerminalCharset("IBM437").encode(U'\u2591'), own('\xB0'));  // ░
  EXPECT_EQ(TerminalCharset("IBM437").encode(U'\u00E9'), own('e'));     // é is 0x82 there
  EXPECT_EQ(TerminalCharset("EUC-JP").encode(U'\u00E9'), own('e'));     // two columns there
}

// Line drawing is on offer here, yet ═ becomes '=' and not 'q': a plain string has no flag to mark
// a byte as line drawing. The explicit length of 6 keeps the final zero byte, which would
// otherwise end the string and which comes out as a space.
TEST(TerminalCharset, PlainTextHasNoLineDrawing) {
  const TerminalCharset latin1("ISO-8859-1", kXtermLines);
  // "é═╗│░" and a blank cell as the PC has them.
  EXPECT_EQ(latin1.fromCp437(std::string_view("\x82\xCD\xBB\xB3\xB0\x00", 6)), "\xE9=+|. ");
  // A default-constructed charset writes UTF-8, so these two bytes become five: C3 A9 and E2 95
  // 90.
  EXPECT_EQ(TerminalCharset().fromCp437("\x82\xCD"), "\u00E9\u2550");
}

// A length of 0 has two meanings, told apart by the complete flag. In EUC-JP, 8F AB gives 0 and
// false, since a third byte can still finish the character; FF gives 0 and true, since nothing
// can. With 8F AB B1 and an x, the length is 3 and the x is left for the next call.
TEST(TerminalCharset, DecodesTheSetsCharacters) {
  struct Case {
    const char* set;
    std::string bytes;
    std::optional<char32_t> cp;  // none: no character
    size_t length;
    bool complete;
  };
  const Case cases[] = {
      {"ISO-8859-1", "\xE9x", U'\u00E9', 1, true},
      {"ISO-8859-1", "\xDF", U'\u00DF', 1, true},
      {"ISO-8859-1", "\x85", U'\u0085', 1, true},  // a C1 control: keys drop it
      {"ISO-8859-15", "\xA4", U'\u20AC', 1, true},
      {"KOI8-R", "\xC1", U'\u0430', 1, true},
      {"ANSI_X3.4-1968", "\xE9", std::nullopt, 0, true},
      {"EUC-JP", "\x8F\xAB\xB1x", U'\u00E9', 3, true},
      {"EUC-JP", "\x8F\xAB", std::nullopt, 0, false},
      {"EUC-JP", "\xC6\xFC", U'\u65E5', 2, true},
      {"EUC-JP", "\xFF", std::nullopt, 0, true},
      {"UTF-8", "\xC3\xA9", U'\u00E9', 2, true},
      {"UTF-8", "\xC3", std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.set << " " << c.bytes.size() << " bytes");
    const TerminalCharset charset(c.set);
    char32_t cp = 0;
    bool complete = true;
    EXPECT_EQ(charset.decode(c.bytes, cp, &complete), c.length);
    EXPECT_EQ(complete, c.complete);
    if (c.cp) {
      EXPECT_EQ(cp, *c.cp);
    }
  }
}

// Sets the locale's variables for its scope, as the environment names them.
class LocaleEnvironment {
 public:
  // A null argument means the variable is unset. The old values are all saved before the first
  // change, in the order of kNames, because the destructor pairs them by index.
  LocaleEnvironment(const char* all, const char* ctype, const char* lang) {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      // The value is copied, as a later setenv or unsetenv may invalidate getenv's pointer;
      // nullopt keeps unset apart from empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    set("LC_ALL", all);
    set("LC_CTYPE", ctype);
    set("LANG", lang);
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < std::size(kNames); ++i)
      set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// The first variable that is neither unset nor empty decides alone: with LC_ALL empty, LC_CTYPE's
// KOI8-R wins over LANG's ISO-8859-1, but LC_ALL=POSIX gives UTF-8 whatever LC_CTYPE names. A
// modifier such as @euro is not part of the set's name.
TEST(TerminalCharset, TheLocalesSetCPosixOrNoneBeingUtf8) {
  struct Case {
    const char *all, *ctype, *lang;
    const char* codeset;
  };
  // Locales not installed here are read from their names.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "UTF-8"},
      {"C", nullptr, nullptr, "UTF-8"},
      {"POSIX", "xx_YY.KOI8-R", nullptr, "UTF-8"},
      {"", nullptr, "C", "UTF-8"},
      {"C.UTF-8", nullptr, nullptr, "UTF-8"},
      {"xx_YY.ISO-8859-15@euro", nullptr, nullptr, "ISO-8859-15"},
      {"", "xx_YY.KOI8-R", "xx_YY.ISO-8859-1", "KOI8-R"},
      {nullptr, nullptr, "xx_YY.ISO-8859-1", "ISO-8859-1"},
      {nullptr, "C", "xx_YY.ISO-8859-1", "UTF-8"},
      {"xx_YY", nullptr, nullptr, "UTF-8"},  // no set named
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-")
                                    << " " << (c.lang ? c.lang : "-"));
    // The object needs a name: a temporary would restore the environment before localeCodeset
    // reads it.
    const LocaleEnvironment environment(c.all, c.ctype, c.lang);
    EXPECT_EQ(localeCodeset(), c.codeset);
  }
}

}  // namespace
}  // namespace zimbrook
