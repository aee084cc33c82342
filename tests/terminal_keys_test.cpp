/*
 * Feeds a TerminalKeyDecoder the byte strings that terminals send and compares the keys it gives
 * with the expected ones. Tables of named rows, one for each family of sequences, go through one
 * parameterised test that splits the bytes in many ways; separate tests cover timing, unknown
 * sequences, long pastes, window keys and other character sets. Time is a plain number handed to
 * feed() and expire(), so nothing sleeps. A decoder carries unfinished bytes and paste state from
 * call to call, so each run builds a fresh one and ends with an expire() that settles what still
 * waits.
 */
#include "host/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "machine/scan_codes.h"
#include "support/key_strokes.h"

#ifdef ZIMBROOK_WITH_WINDOW
#include "host/sdl/sdl_keys.h"
#endif

namespace zimbrook {

// Read in failures as {character,scan}, with the kind and paste marked.
void PrintTo(const TerminalKey& key, std::ostream* os) {
  // A Quit is told by its kind alone, so its stroke is left out.
  if (key.kind == TerminalKey::Kind::Quit) {
    *os << "Quit";
    return;
  }
  *os << "{" << int{key.stroke.character} << "," << int{key.stroke.scan} << "}";
  // Without this mark, two keys that differ only in this flag would print alike in a failure.
  if (key.pasted) *os << "(pasted)";
}

namespace {

using Keys = std::vector<TerminalKey>;

// The last field is the pasted flag: typed() and pasted() build the same stroke and differ only
// there.
TerminalKey typed(KeyStroke stroke) { return {TerminalKey::Kind::Stroke, stroke, false}; }
TerminalKey pasted(KeyStroke stroke) { return {TerminalKey::Kind::Stroke, stroke, true}; }
// Stands above the tables because their rows copy it, and objects at namespace scope in one source
// file are initialised in the order they are written.
const TerminalKey kQuit{TerminalKey::Kind::Quit, {}, false};

Keys typedText(std::string_view text) {
  Keys keys;
  for (const KeyStroke& stroke : chars(text)) keys.push_back(typed(stroke));
  return keys;
}
Keys pastedText(std::string_view text) {
  Keys keys;
  for (const KeyStroke& stroke : chars(text)) keys.push_back(pasted(stroke));
  return keys;
}
// Takes its left side by value, so a chain such as typedText("a") + Keys{kQuit} + typedText("b")
// appends to a copy and leaves the operands as they were.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// All the bytes fed at once, then whatever still waits taken as it stands.
Keys decodeWhole(std::string_view bytes) {
  TerminalKeyDecoder decoder;
  Keys out;
  // Fed at time 0 and expired at 1, long past the escape timeout: a lone ESC comes out as the
  // Escape key and a sequence without its end is dropped.
  decoder.feed(bytes, 0, out);
  decoder.expire(1, out);
  return out;
}

// The bytes fed in pieces of `piece` (the last one shorter) at the same
// moment, with no expiry until the end.
Keys decodeInPieces(std::string_view bytes, size_t piece) {
  TerminalKeyDecoder decoder;
  Keys out;
  // substr() stops at the end of the bytes, so 5 bytes in pieces of 2 go in as 2, 2 and 1. The
  // piece must not be 0, or the loop would never advance. The time stays 0 throughout, so no wait
  // can run out between pieces.
  for (size_t at = 0; at < bytes.size(); at += piece) decoder.feed(bytes.substr(at, piece), 0, out);
  decoder.expire(1, out);
  return out;
}

// One row of a table: bytes from the terminal and the exact keys they must give, in order. An
// empty list means the bytes must give nothing at all.
struct DecodeCase {
  // Becomes part of the test's name in GoogleTest, so it must be unique within its table and made
  // of letters and digits.
  const char* name;
  // A std::string, not a C string, because some rows hold a zero byte. Such a row must give its
  // length, as std::string("\033\0", 2) does, or the text would end at the zero.
  std::string bytes;
  Keys keys;
};

// Shows the row by name; GoogleTest would otherwise print the raw contents of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: the decoders are local to the test body, so nothing carries over between rows or
// splits.
class TerminalKeyDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Every row gives its keys however the terminal's bytes are split up.
TEST_P(TerminalKeyDecoding, GivesItsKeysWholeOrSplit) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decodeWhole(c.bytes), c.keys) << "fed whole";
  EXPECT_EQ(decodeInPieces(c.bytes, 1), c.keys) << "fed byte by byte";
  // Both halves are non-empty: "\033[A" is split after bytes 1 and 2, and a row of one byte skips
  // the loop. This is where a decoder that looks only at the current feed() would fail.
  for (size_t split = 1; split < c.bytes.size(); ++split) {
    // Made anew for each split, as bytes or a paste left over from the last one would change the
    // result.
    TerminalKeyDecoder decoder;
    Keys out;
    decoder.feed(std::string_view(c.bytes).substr(0, split), 0, out);
    decoder.feed(std::string_view(c.bytes).substr(split), 0, out);
    decoder.expire(1, out);
    EXPECT_EQ(out, c.keys) << "split after byte " << split;
  }
}

// Ends the test's full name, as in
// TerminalKeysControl/TerminalKeyDecoding.GivesItsKeysWholeOrSplit/CtrlA.
std::string caseName(const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }

// clang-format off
const std::vector<DecodeCase> kControlCases = {
    {"CarriageReturnIsEnter", "\r", {typed({13, kScanEnter})}},
    {"LineFeedIsCtrlEnter", "\n", {typed({10, kScanEnter})}},
    {"Tab", "\t", {typed({9, kScanTab})}},
    {"DeleteIsBackspace", "\x7f", {typed({8, kScanBackspace})}},
    {"CtrlHIsBackspace", "\x08", {typed({8, kScanBackspace})}},
    {"CtrlA", "\x01", {typed({1, kScanA})}},
    {"CtrlC", "\x03", {typed({3, kScanC})}},
    {"CtrlZ", "\x1a", {typed({26, kScanZ})}},
    {"CtrlTwo", std::string(1, '\0'), {typed(ext(kScanCtrl2))}},
    {"CtrlRightBracket", "\x1d", {typed({29, kScanRightBracket})}},
    {"CtrlCaret", "\x1e", {typed({30, kScan6})}},
    {"CtrlUnderscore", "\x1f", {typed({31, kScanMinus})}},
    {"CtrlBackslashQuits", "\x1c", {kQuit}},
    {"QuitBetweenKeys", "a\x1c" "b", typedText("a") + Keys{kQuit} + typedText("b")},
    {"LoneEscapeAtTheEnd", "\033", {typed({27, kScanEscape})}},
    {"LineOfKeys", "ok\r", typedText("ok") + Keys{typed({13, kScanEnter})}},
};

// UTF-8 text becomes code page 437 characters with scan 0: C3 A9 is U+00E9, é, which is 0x82
// there. A character the page lacks gives nothing. A broken one is dropped without taking the good
// byte after it, so C3 followed by "(" still gives "(". The literals are cut, as in "\x80" "a",
// because a hex escape takes in all the hex digits that follow it.
const std::vector<DecodeCase> kTextCases = {
    {"Ascii", "Hi 3!~", typedText("Hi 3!~")},
    {"EAcute", "\xc3\xa9", {typed({0x82, 0})}},
    {"Pound", "\xc2\xa3", {typed({0x9c, 0})}},
    {"LightShade", "\xe2\x96\x91", {typed({0xb0, 0})}},
    {"LettersAroundUmlaut", "a\xc3\xbc" "z", {typed(ch('a')), typed({0x81, 0}), typed(ch('z'))}},
    {"EuroIsNotInTheCodePage", "\xe2\x82\xac", {}},
    {"CjkBetweenLetters", "a\xe4\xb8\xad" "b", typedText("ab")},
    {"EmojiBetweenLetters", "a\xf0\x9f\x98\x80" "b", typedText("ab")},
    {"InvalidBytesDroppedAlone", "\xff\xfe" "x", typedText("x")},
    {"LoneContinuation", "\x80" "a", typedText("a")},
    {"TruncatedBeforeAscii", "\xc3(", typedText("(")},
    {"TruncatedBeforeControl", "\xc3\r", {typed({13, kScanEnter})}},
    {"TruncatedAtTheEndIsDropped", "a\xe2\x96", typedText("a")},
    {"OverlongSlash", "\xc0\xaf" "a", typedText("a")},
};

// The modifier parameter is 1 plus a bit each for Shift 1, Alt 2, Ctrl 4 and Meta 8: 6 is
// Ctrl+Shift, 7 is Ctrl+Alt. On function keys Alt wins over Ctrl and Ctrl over Shift. On cursor
// keys Shift is ignored, Alt gives no key, and Ctrl counts only where the PC has a keystroke for
// it. Keypad codes lie 0x40 above their character: "p" is 0x70, so "0", 0x30. The X10 mouse report
// has three raw bytes after its M, which must be skipped by count.
const std::vector<DecodeCase> kXtermCases = {
    {"Up", "\033[A", {typed(ext(kScanUp))}},
    {"Down", "\033[B", {typed(ext(kScanDown))}},
    {"Right", "\033[C", {typed(ext(kScanRight))}},
    {"Left", "\033[D", {typed(ext(kScanLeft))}},
    {"Home", "\033[H", {typed(ext(kScanHome))}},
    {"End", "\033[F", {typed(ext(kScanEnd))}},
    {"ApplicationUp", "\033OA", {typed(ext(kScanUp))}},
    {"ApplicationLeft", "\033OD", {typed(ext(kScanLeft))}},
    {"ApplicationHome", "\033OH", {typed(ext(kScanHome))}},
    {"ApplicationEnd", "\033OF", {typed(ext(kScanEnd))}},
    {"ShiftTab", "\033[Z", {typed(ext(kScanShiftTab))}},
    {"CtrlShiftTabIsNoKey", "\033[1;6Z", {}},
    {"Home1", "\033[1~", {typed(ext(kScanHome))}},
    {"Insert", "\033[2~", {typed(ext(kScanIns))}},
    {"Delete", "\033[3~", {typed(ext(kScanDel))}},
    {"End4", "\033[4~", {typed(ext(kScanEnd))}},
    {"PageUp", "\033[5~", {typed(ext(kScanPgUp))}},
    {"PageDown", "\033[6~", {typed(ext(kScanPgDn))}},
    {"Home7", "\033[7~", {typed(ext(kScanHome))}},
    {"End8", "\033[8~", {typed(ext(kScanEnd))}},
    {"F1", "\033OP", {typed(ext(kScanF1))}},
    {"F4", "\033OS", {typed(ext(kScanF1 + 3))}},
    {"OldF1", "\033[11~", {typed(ext(kScanF1))}},
    {"OldF4", "\033[14~", {typed(ext(kScanF1 + 3))}},
    {"F5", "\033[15~", {typed(ext(kScanF1 + 4))}},
    {"F6", "\033[17~", {typed(ext(kScanF1 + 5))}},
    {"F10", "\033[21~", {typed(ext(kScanF10))}},
    {"F11", "\033[23~", {typed(ext(kScanF11))}},
    {"F12", "\033[24~", {typed(ext(kScanF12))}},
    // Modifiers: Shift 2, Alt 3, Ctrl 5, Meta 9, and their sums.
    {"ShiftUpIsUp", "\033[1;2A", {typed(ext(kScanUp))}},
    {"CtrlLeft", "\033[1;5D", {typed(ext(kScanCtrlLeft))}},
    {"CtrlRight", "\033[1;5C", {typed(ext(kScanCtrlRight))}},
    {"CtrlHome", "\033[1;5H", {typed(ext(kScanCtrlHome))}},
    {"CtrlEnd", "\033[1;5F", {typed(ext(kScanCtrlEnd))}},
    {"CtrlShiftLeft", "\033[1;6D", {typed(ext(kScanCtrlLeft))}},
    {"CtrlPageUp", "\033[5;5~", {typed(ext(kScanCtrlPgUp))}},
    {"CtrlPageDown", "\033[6;5~", {typed(ext(kScanCtrlPgDn))}},
    {"ShiftDeleteIsDelete", "\033[3;2~", {typed(ext(kScanDel))}},
    {"CtrlUpIsNoKey", "\033[1;5A", {}},
    {"CtrlDeleteIsNoKey", "\033[3;5~", {}},
    {"AltUpIsNoKey", "\033[1;3A", {}},
    {"MetaLeftIsNoKey", "\033[1;9D", {}},
    {"AltInsertIsNoKey", "\033[2;3~", {}},
    {"ShiftF1", "\033[1;2P", {typed(ext(kScanShiftF1))}},
    {"CtrlF2", "\033[1;5Q", {typed(ext(kScanCtrlF1 + 1))}},
    {"AltF4", "\033[1;3S", {typed(ext(kScanAltF1 + 3))}},
    {"CtrlAltF1TakesAlt", "\033[1;7P", {typed(ext(kScanAltF1))}},
    {"MetaF1IsAlt", "\033[1;9P", {typed(ext(kScanAltF1))}},
    {"ShiftF5", "\033[15;2~", {typed(ext(kScanShiftF1 + 4))}},
    {"CtrlShiftF10TakesCtrl", "\033[21;6~", {typed(ext(kScanCtrlF10))}},
    {"ShiftF11", "\033[23;2~", {typed(ext(kScanShiftF11))}},
    {"CtrlF12", "\033[24;5~", {typed(ext(kScanCtrlF12))}},
    {"AltF12", "\033[24;3~", {typed(ext(kScanAltF12))}},
    {"OldShiftF1", "\033O2P", {typed(ext(kScanShiftF1))}},
    {"OldCtrlLeft", "\033O5D", {typed(ext(kScanCtrlLeft))}},
    {"KeypadEnter", "\033OM", {typed({13, kScanEnter})}},
    {"CtrlKeypadEnter", "\033O5M", {typed({10, kScanEnter})}},
    {"KeypadDigit", "\033Op", typedText("0")},
    {"KeypadPlus", "\033Ok", typedText("+")},
    {"KeypadCentreIsNoKey", "\033[E", {}},
    // Reports and keys the PC has no keystroke for go whole.
    {"X10Mouse", "\033[M !!" "a", typedText("a")},
    {"X10MouseFarAway", "\033[M\xff\xff\xff" "a", typedText("a")},
    {"SgrMouse", "\033[<0;12;5M\033[<0;12;5m" "a", typedText("a")},
    {"FocusInAndOut", "\033[I\033[O" "a", typedText("a")},
    {"Unknown", "\033[99z" "a", typedText("a")},
    {"UnknownNumbered", "\033[30~" "a", typedText("a")},
    {"ModifyOtherKeys", "\033[27;5;13~" "a", typedText("a")},
    {"DeviceAttributes", "\033[?1;2c" "a", typedText("a")},
    {"Intermediate", "\033[1 q" "a", typedText("a")},
    {"UnknownSs3", "\033O~" "a", typedText("a")},
    // A sequence cut off by a byte it cannot hold: that byte still counts.
    {"CutOffByEscape", "\033[1;\033[A", {typed(ext(kScanUp))}},
    {"CutOffByEnter", "\033[1\r", {typed({13, kScanEnter})}},
    {"IntroducerThenEnter", "\033[\r", {typed({13, kScanEnter})}},
    {"Unfinished", "a\033[1;5", typedText("a")},
    {"KeysInARow", "\033[A\033[B" "x\033OP",
     {typed(ext(kScanUp)), typed(ext(kScanDown)), typed(ch('x')), typed(ext(kScanF1))}},
};

// Here the last byte carries the modifier: $ is Shift, ^ is Ctrl and @ is both, where Ctrl wins.
// Shifted F3 to F10 have numbers of their own, 25 to 34 with gaps, so 25^ is Ctrl+Shift+F3 and
// comes out as Ctrl+F3. A second ESC in front means Alt, which gives a key for F1 but none for an
// arrow. The decoder is not told which terminal it serves, so these rows must hold together with
// the xterm ones.
const std::vector<DecodeCase> kRxvtCases = {
    {"ShiftUpIsUp", "\033[a", {typed(ext(kScanUp))}},
    {"ShiftDownIsDown", "\033[b", {typed(ext(kScanDown))}},
    {"ShiftRightIsRight", "\033[c", {typed(ext(kScanRight))}},
    {"ShiftLeftIsLeft", "\033[d", {typed(ext(kScanLeft))}},
    {"CtrlUpIsNoKey", "\033Oa", {}},
    {"CtrlDownIsNoKey", "\033Ob", {}},
    {"CtrlRight", "\033Oc", {typed(ext(kScanCtrlRight))}},
    {"CtrlLeft", "\033Od", {typed(ext(kScanCtrlLeft))}},
    {"Home", "\033[7~", {typed(ext(kScanHome))}},
    {"End", "\033[8~", {typed(ext(kScanEnd))}},
    {"ShiftHome", "\033[7$", {typed(ext(kScanHome))}},
    {"ShiftDelete", "\033[3$", {typed(ext(kScanDel))}},
    {"CtrlHome", "\033[7^", {typed(ext(kScanCtrlHome))}},
    {"CtrlEnd", "\033[8^", {typed(ext(kScanCtrlEnd))}},
    {"CtrlPageUp", "\033[5^", {typed(ext(kScanCtrlPgUp))}},
    {"CtrlPageDown", "\033[6^", {typed(ext(kScanCtrlPgDn))}},
    {"CtrlDeleteIsNoKey", "\033[3^", {}},
    {"CtrlShiftHomeTakesCtrl", "\033[7@", {typed(ext(kScanCtrlHome))}},
    {"F1", "\033[11~", {typed(ext(kScanF1))}},
    {"F11", "\033[23~", {typed(ext(kScanF11))}},
    {"F12", "\033[24~", {typed(ext(kScanF12))}},
    {"ShiftF3", "\033[25~", {typed(ext(kScanShiftF1 + 2))}},
    {"ShiftF4", "\033[26~", {typed(ext(kScanShiftF1 + 3))}},
    {"ShiftF5", "\033[28~", {typed(ext(kScanShiftF1 + 4))}},
    {"ShiftF6", "\033[29~", {typed(ext(kScanShiftF1 + 5))}},
    {"ShiftF7", "\033[31~", {typed(ext(kScanShiftF1 + 6))}},
    {"ShiftF8", "\033[32~", {typed(ext(kScanShiftF1 + 7))}},
    {"ShiftF9", "\033[33~", {typed(ext(kScanShiftF1 + 8))}},
    {"ShiftF10", "\033[34~", {typed(ext(kScanShiftF10))}},
    {"ShiftF11", "\033[23$", {typed(ext(kScanShiftF11))}},
    {"ShiftF12", "\033[24$", {typed(ext(kScanShiftF12))}},
    {"CtrlF1", "\033[11^", {typed(ext(kScanCtrlF1))}},
    {"CtrlF5", "\033[15^", {typed(ext(kScanCtrlF1 + 4))}},
    {"CtrlF10", "\033[21^", {typed(ext(kScanCtrlF10))}},
    {"CtrlF11", "\033[23^", {typed(ext(kScanCtrlF11))}},
    {"CtrlF12", "\033[24^", {typed(ext(kScanCtrlF12))}},
    {"CtrlShiftF1TakesCtrl", "\033[11@", {typed(ext(kScanCtrlF1))}},
    {"CtrlShiftF3TakesCtrl", "\033[25^", {typed(ext(kScanCtrlF1 + 2))}},
    {"AltUpIsNoKey", "\033\033[A", {}},
    {"AltCtrlRightIsNoKey", "\033\033Oc", {}},
    {"AltF1", "\033\033[11~", {typed(ext(kScanAltF1))}},
    {"AltF12", "\033\033[24~", {typed(ext(kScanAltF12))}},
    {"UnknownShifted", "\033[99$" "a", typedText("a")},
};

// F1 to F5 have a second bracket before their letter. That bracket must not end the sequence, or
// the letter would come through as typed text; even an unknown letter such as Z is swallowed with
// it.
const std::vector<DecodeCase> kLinuxConsoleCases = {
    {"F1", "\033[[A", {typed(ext(kScanF1))}},
    {"F2", "\033[[B", {typed(ext(kScanF1 + 1))}},
    {"F3", "\033[[C", {typed(ext(kScanF1 + 2))}},
    {"F4", "\033[[D", {typed(ext(kScanF1 + 3))}},
    {"F5", "\033[[E", {typed(ext(kScanF1 + 4))}},
    {"F6", "\033[17~", {typed(ext(kScanF1 + 5))}},
    {"F12", "\033[24~", {typed(ext(kScanF12))}},
    {"Home", "\033[1~", {typed(ext(kScanHome))}},
    {"End", "\033[4~", {typed(ext(kScanEnd))}},
    {"Up", "\033[A", {typed(ext(kScanUp))}},
    {"AltF1", "\033\033[[A", {typed(ext(kScanAltF1))}},
    {"KeypadCentreIsNoKey", "\033[G" "a", typedText("a")},
    {"UnknownFunctionLetter", "\033[[Z" "a", typedText("a")},
};

// ESC and a character in time make an Alt keystroke, which has a scan code and no character; where
// the PC has none, both bytes go and the next letter stays. "\033O" and "\033[" may also begin
// longer sequences, so they are settled only when the wait runs out. An octal escape takes at most
// three digits, so "\0331" is ESC and then "1".
const std::vector<DecodeCase> kAltCases = {
    {"AltA", "\033a", {typed(ext(kScanA))}},
    {"AltShiftA", "\033A", {typed(ext(kScanA))}},
    {"AltZ", "\033z", {typed(ext(kScanZ))}},
    {"Alt1", "\0331", {typed(ext(kScanAlt1))}},
    {"Alt0", "\0330", {typed(ext(kScanAlt0))}},
    {"AltMinus", "\033-", {typed(ext(kScanAltMinus))}},
    {"AltEquals", "\033=", {typed(ext(kScanAltEquals))}},
    {"AltShiftOAfterTheWait", "\033O", {typed(ext(kScanO))}},
    {"AltLeftBracketIsNoKey", "\033[", {}},
    {"AltSemicolonIsNoKey", "\033;" "a", typedText("a")},
    {"AltSpaceIsNoKey", "\033 ", {}},
    {"AltBackspaceIsNoKey", "\033\x7f", {}},
    {"AltCtrlHIsBackspace", "\033\x08", {}},
    {"AltEnterIsNoKey", "\033\r", {}},
    {"AltTabIsNoKey", "\033\t", {}},
    {"AltCtrlATakesAlt", "\033\x01", {typed(ext(kScanA))}},
    {"AltCtrlCTakesAlt", "\033\x03", {typed(ext(kScanC))}},
    {"AltCtrlTwoTakesAlt", std::string("\033\0", 2), {typed(ext(kScanAlt1 + 1))}},
    {"AltCtrlBackslashStillQuits", "\033\x1c", {kQuit}},
    {"AltEAcuteIsNoKey", "\033\xc3\xa9" "a", typedText("a")},
    {"AltBeforeInvalidByte", "\033\xff" "a", typedText("a")},
    {"AltEscapeIsNoKey", "\033\033", {}},
    {"AltEscapeThenLetter", "\033\033" "a", typedText("a")},
    {"AltLettersInARow", "\033a\033b", {typed(ext(kScanA)), typed(ext(kScanB))}},
};

// Between the two markers keys are flagged as pasted and bytes lose their keyboard meaning: 0x1c
// does not quit and sequences vanish. CR LF, a lone CR and a lone LF each give one Enter with
// character 13, though a typed LF gives 10. "\r\n\r\n\n\r" is therefore four Enters. With the
// bytes split, the decoder must remember a CR from one feed() to the next to avoid a second Enter
// for its LF.
const std::vector<DecodeCase> kPasteCases = {
    {"Text", "\033[200~hello\033[201~", pastedText("hello")},
    {"Empty", "\033[200~\033[201~", {}},
    {"CodePage", "\033[200~\xc3\xa9\xe2\x82\xac\033[201~", {pasted({0x82, 0})}},
    {"CarriageReturnAndLineFeedAreOneEnter", "\033[200~a\r\nb\033[201~",
     pastedText("a") + Keys{pasted({13, kScanEnter})} + pastedText("b")},
    {"LineFeedIsEnter", "\033[200~a\nb\033[201~",
     pastedText("a") + Keys{pasted({13, kScanEnter})} + pastedText("b")},
    {"BlankLines", "\033[200~\r\n\r\n\n\r\033[201~", Keys(4, pasted({13, kScanEnter}))},
    {"Tab", "\033[200~\t\033[201~", {pasted({9, kScanTab})}},
    {"ControlBytesDropped", "\033[200~a\x03\x1c\x7f\x08" "b\033[201~", pastedText("ab")},
    {"SequencesDropped", "\033[200~\033[31mred\033[0m\033[A\033OP\033[201~", pastedText("red")},
    {"StrayEscapeDroppedAlone", "\033[200~a\033\rb\033[201~",
     pastedText("a") + Keys{pasted({13, kScanEnter})} + pastedText("b")},
    {"EscapeJustBeforeTheEnd", "\033[200~a\033\033[201~" "b", pastedText("a") + typedText("b")},
    {"KeysAfterThePasteAreTyped", "\033[200~a\033[201~b\r",
     pastedText("a") + typedText("b") + Keys{typed({13, kScanEnter})}},
    {"SecondStartMarkerIgnored", "\033[200~a\033[200~b\033[201~", pastedText("ab")},
    {"EndMarkerAloneIsNothing", "\033[201~" "a", typedText("a")},
    {"UnendedPasteKeepsItsText", "\033[200~ab", pastedText("ab")},
};

// The terminal's replies to the questions asked at start, come too late to
// be read as replies: no keys, and the keys around them stay.
const std::vector<DecodeCase> kLateReplyCases = {
    {"DeviceAttributes", "a\033[?63;1;2;4;22c" "b", typedText("ab")},
    {"CellSize", "\033[6;20;10t" "a", typedText("a")},
    {"ColourRegisters", "\033[?1;0;1024S", {}},
    {"KittyGraphics", "a\033_Gi=31;OK\033\\" "b", typedText("ab")},
    {"KittyGraphicsRefused", "\033_Gi=31;ENOTSUPPORTED:no\033\\" "b", typedText("b")},
    {"AltUnderscoreAfterTheWait", "\033_", {typed(ext(kScanAltMinus))}},
    {"AltUnderscoreThenLetter", "\033_a", Keys{typed(ext(kScanAltMinus))} + typedText("a")},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TerminalKeysControl, TerminalKeyDecoding,
                         ::testing::ValuesIn(kControlCases), caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysText, TerminalKeyDecoding, ::testing::ValuesIn(kTextCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysXterm, TerminalKeyDecoding, ::testing::ValuesIn(kXtermCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysRxvt, TerminalKeyDecoding, ::testing::ValuesIn(kRxvtCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysLinuxConsole, TerminalKeyDecoding,
                         ::testing::ValuesIn(kLinuxConsoleCases), caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysAlt, TerminalKeyDecoding, ::testing::ValuesIn(kAltCases),
                         caseName);
// A graphics reply begins with ESC and an underscore, just as Alt+underscore does. The G after it
// marks the reply, which is skipped up to its closing ESC and backslash; an "a" there instead
// gives the Alt key and then the letter.
INSTANTIATE_TEST_SUITE_P(TerminalKeysLateReplies, TerminalKeyDecoding,
                         ::testing::ValuesIn(kLateReplyCases), caseName);
INSTANTIATE_TEST_SUITE_P(TerminalKeysPaste, TerminalKeyDecoding, ::testing::ValuesIn(kPasteCases),
                         caseName);

// An ESC may be the Escape key or the start of something longer, so it is held back, and
// deadline() tells the host when to call expire().
TEST(TerminalKeyTiming, LoneEscapeWaitsForTheDeadline) {
  TerminalKeyDecoder decoder;
  Keys out;
  EXPECT_FALSE(decoder.deadline());
  decoder.feed("\033", 10, out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(decoder.deadline());
  // The deadline counts from the time given to feed(), here 10.
  EXPECT_DOUBLE_EQ(*decoder.deadline(), 10 + TerminalKeyDecoder::kEscapeTimeout);
  // The host may call expire() too soon; that must neither give the key nor lose it.
  decoder.expire(10.01, out);
  EXPECT_TRUE(out.empty()) << "expired early";
  // Expiring at exactly the deadline must be enough, since a host would sleep until that moment
  // and pass it on.
  decoder.expire(*decoder.deadline(), out);
  EXPECT_EQ(out, (Keys{typed({27, kScanEscape})}));
  EXPECT_FALSE(decoder.deadline());
}

TEST(TerminalKeyTiming, EscapeThenKeyInTimeIsAlt) {
  TerminalKeyDecoder decoder;
  Keys out;
  decoder.feed("\033", 0, out);
  // 0.02 is still within the wait, and the next test has 0.03 beyond it, so together they hold the
  // timeout between the two.
  decoder.feed("x", 0.02, out);
  EXPECT_EQ(out, (Keys{typed(ext(kScanX))}));
  EXPECT_FALSE(decoder.deadline());
}

// The host may read the next key before it gets round to the deadline:
// the late key does not make the Escape an Alt.
TEST(TerminalKeyTiming, KeyAfterTheDeadlineFollowsTheEscape) {
  TerminalKeyDecoder decoder;
  Keys out;
  decoder.feed("\033", 0, out);
  // No expire() comes in between, so feed() itself must settle the overdue Escape before it reads
  // the new byte.
  decoder.feed("x", 0.03, out);
  EXPECT_EQ(out, (Keys{typed({27, kScanEscape}), typed(ch('x'))}));
}

// The wait runs from the first byte of a sequence. If later bytes renewed it, a slow trickle could
// hold the decoder for as long as it lasted.
TEST(TerminalKeyTiming, UnfinishedSequenceKeepsItsFirstDeadlineAndIsDropped) {
  TerminalKeyDecoder decoder;
  Keys out;
  decoder.feed("\033[1", 5, out);
  decoder.feed(";", 5.01, out);
  ASSERT_TRUE(decoder.deadline());
  EXPECT_DOUBLE_EQ(*decoder.deadline(), 5 + TerminalKeyDecoder::kEscapeTimeout);
  // Past the deadline counted from 5, but not past one counted from 5.01, so this also fails if
  // the second feed() moved it.
  decoder.expire(5.03, out);
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(decoder.deadline());
  // The dropped "\033[1;" must leave nothing behind, or this letter would be taken as its end.
  decoder.feed("q", 5.04, out);
  EXPECT_EQ(out, typedText("q"));
}

TEST(TerminalKeyTiming, SplitCharacterWaitsThenGoes) {
  TerminalKeyDecoder decoder;
  Keys out;
  // The first two of the three bytes of a light shade, E2 96 91.
  decoder.feed("\xe2\x96", 0, out);
  EXPECT_TRUE(decoder.deadline());
  decoder.expire(1, out);
  // The last byte arrives after its character was given up. Alone it is an invalid byte and is
  // dropped, and the "a" behind it must survive.
  decoder.feed("\x91"
               "a",
               1, out);
  EXPECT_EQ(out, typedText("a")) << "the rest of a dropped character is no key";
}

// A deadline left over after complete input would wake the host for nothing and could let expire()
// act on keys already given.
TEST(TerminalKeyTiming, NothingWaitsAfterWholeKeys) {
  for (const std::string bytes : {"a", "\033[A", "\033a", "\xc3\xa9", "\033[200~x\033[201~"}) {
    TerminalKeyDecoder decoder;
    Keys out;
    decoder.feed(bytes, 0, out);
    EXPECT_FALSE(decoder.deadline()) << bytes;
  }
}

// Sequences the decoder does not know, each followed by a letter: only the
// letter comes through, however the bytes arrive.
TEST(TerminalKeyUnknown, LeaveNoStrayCharacters) {
  // Covers several ways to be unknown: an unused final letter, too many parameters, a private
  // marker, a colon, an intermediate "$", a number far above those of the keys, and a mouse report
  // with raw bytes after its M.
  const std::vector<std::string> unknown = {
      "\033[99z", "\033[1;2;3;4A", "\033[12;40R", "\033[>0;276;0c", "\033[1:2A",
      "\033Oz",   "\033O1;2;3P",   "\033[M !!",   "\033[9999999~",  "\033[?2004;1$y",
  };
  for (const std::string& bytes : unknown) {
    // Leaves out the leading ESC so that the trace can be read and does not start a sequence in
    // the terminal showing it.
    SCOPED_TRACE(bytes.substr(1));
    EXPECT_EQ(decodeWhole(bytes + "a"), typedText("a"));
    EXPECT_EQ(decodeInPieces(bytes + "a", 1), typedText("a"));
  }
}

TEST(TerminalKeyUnknown, OverlongSequenceIsSkippedToItsEnd) {
  // 254 bytes in all: 2 for the introducer, 200 digits, a semicolon, 50 digits and the "~".
  // However much of it the decoder keeps, it must go on skipping to the "~" and not let the
  // remaining digits through as text.
  const std::string sequence = "\033[" + std::string(200, '1') + ";" + std::string(50, '2') + "~";
  EXPECT_EQ(decodeWhole(sequence + "b"), typedText("b"));
  EXPECT_EQ(decodeInPieces(sequence + "b", 1), typedText("b"));
  // With the "b" there are 255 bytes: 36 pieces of 7 and a last one of 3, which holds the end of
  // the sequence and the letter together.
  EXPECT_EQ(decodeInPieces(sequence + "b", 7), typedText("b"));
}

// Skipping must stop at the deadline too. Otherwise a sequence that never ends would swallow what
// is typed later, here the "12", which could pass for more of its digits.
TEST(TerminalKeyUnknown, OverlongSequenceEndsAtTheDeadline) {
  TerminalKeyDecoder decoder;
  Keys out;
  decoder.feed("\033[" + std::string(100, '1'), 0, out);
  ASSERT_TRUE(decoder.deadline());
  decoder.expire(*decoder.deadline(), out);
  decoder.feed("12", 1, out);
  EXPECT_EQ(out, typedText("12"));
}

// Words of letters, digits, a character beyond ASCII and line breaks.
std::string pasteText(size_t characters, Keys& keys) {
  std::string text;
  for (size_t k = 0; k < characters; ++k) {
    // Ten characters make a round: a letter for most, é at 4 and a line break at 9, so the text
    // starts "abcdéfghi" and then breaks. Each pass adds exactly one key, whatever its bytes, so
    // keys grows by the number of characters.
    switch (k % 10) {
      case 9:
        // Two bytes for one key, so a split between them tests that the LF is not counted again.
        text += "\r\n";
        keys.push_back(pasted({13, kScanEnter}));
        break;
      case 4:
        text += "\xc3\xa9";
        keys.push_back(pasted({0x82, 0}));
        break;
      default: {
        // k % 26 stays within 0 to 25, so the letter lies between a and z.
        const char c = static_cast<char>('a' + k % 26);
        text += c;
        keys.push_back(pasted(ch(c)));
      }
    }
  }
  return text;
}

TEST(TerminalKeyPaste, LongPasteGivesEveryKey) {
  Keys expected;
  // pasteText() also fills expected, so it must run before the comparisons below. The 2000 keys
  // take 2400 bytes, since the 200 é and the 200 line breaks have two each.
  const std::string bytes = "\033[200~" + pasteText(2000, expected) + "\033[201~";
  ASSERT_EQ(expected.size(), 2000u);
  EXPECT_EQ(decodeWhole(bytes), expected);
  EXPECT_EQ(decodeInPieces(bytes, 1), expected);
  // Pieces of 64 do not line up with the characters, so some of the pairs are cut.
  EXPECT_EQ(decodeInPieces(bytes, 64), expected);
}

// The text of a paste arrives in pieces far apart: none of it times out,
// the end marker split anywhere still ends it, and the keys after it are
// typed.
TEST(TerminalKeyPaste, SlowPasteNeverTimesOut) {
  Keys expected;
  // The stray ESC just before the end marker is dropped, and must not keep the marker from being
  // recognised.
  const std::string text = pasteText(30, expected) + "\033\033[201~";
  // The keystroke sent after the paste. It is expected as typed, which shows that the end marker
  // was seen and normal reading resumed.
  expected.push_back(typed({27, kScanEscape}));
  for (size_t piece : {1, 2, 3, 5}) {
    TerminalKeyDecoder decoder;
    Keys out;
    decoder.feed("\033[200~", 0, out);
    double now = 0;
    for (size_t at = 0; at < text.size(); at += piece) {
      // A whole second between pieces, far beyond the escape timeout.
      now += 1;
      decoder.feed(std::string_view(text).substr(at, piece), now, out);
      // Acts as a host would, expiring whenever the decoder asks for it. Even so, half an é or
      // half an end marker must not be lost.
      if (const auto due = decoder.deadline()) decoder.expire(*due, out);
    }
    decoder.feed("\033", now, out);
    // The final ESC came at now, so it needs a later time to become the Escape key.
    decoder.expire(now + 1, out);
    EXPECT_EQ(out, expected) << "pieces of " << piece;
  }
}

#ifdef ZIMBROOK_WITH_WINDOW
// The terminal's bytes for a key give what the window gives for that key.
struct WindowCase {
  // A C string, so a row here cannot hold a zero byte.
  const char* bytes;
  SDL_Scancode scancode;
  SDL_Keycode sym;
  // SDL's modifier bits, which may be combined, as in KMOD_LCTRL | KMOD_LALT.
  uint16_t mod;
};

// Has no key lists of its own: the expected strokes are whatever keyDown() gives for the same key
// and modifiers. A combination without a keystroke must be empty on both sides; "\033[1;5A",
// Ctrl+Up, gives nothing from the decoder, so the window must give nothing either.
TEST(TerminalKeyWindow, SameKeystrokesAsTheWindow) {
  const std::vector<WindowCase> cases = {
      {"\r", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_NONE},
      {"\n", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL},
      {"\033", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE},
      {"\033[Z", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT},
      {"\x03", SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL},
      {"\033[1;5D", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL},
      {"\033[1;5A", SDL_SCANCODE_UP, SDLK_UP, KMOD_LCTRL},
      {"\033[1;3A", SDL_SCANCODE_UP, SDLK_UP, KMOD_LALT},
      {"\033[6;5~", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LCTRL},
      {"\033[3;5~", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_LCTRL},
      {"\033[15~", SDL_SCANCODE_F5, SDLK_F5, KMOD_NONE},
      {"\033[1;2P", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT},
      {"\033[1;7P", SDL_SCANCODE_F1, SDLK_F1, KMOD_LCTRL | KMOD_LALT},
      {"\033[24;3~", SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT},
      {"\033a", SDL_SCANCODE_A, SDLK_a, KMOD_LALT},
      {"\0331", SDL_SCANCODE_1, SDLK_1, KMOD_LALT},
      {"\033;", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, KMOD_LALT},
      {"\033\x7f", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LALT},
      {"\033\x01", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL | KMOD_LALT},
  };
  for (const WindowCase& c : cases) {
    // Drops a leading ESC from the trace but keeps other bytes, so that a one-byte row such as
    // "\r" is not left empty.
    SCOPED_TRACE(std::string(c.bytes).substr(c.bytes[0] == '\033' ? 1 : 0));
    Keys fromWindow;
    for (const KeyStroke& stroke : keyDown(c.scancode, c.sym, c.mod).strokes)
      fromWindow.push_back(typed(stroke));
    EXPECT_EQ(decodeWhole(c.bytes), fromWindow);
  }
}
#endif

}  // namespace
}  // namespace zimbrook

namespace zimbrook {
namespace {

// Text in the locale's set when it is not UTF-8: its letters that the PC
// has are the PC's (Latin-1's é ü ß are 0x82 0x81 0xE1 of code page 437),
// the others give nothing, and a character of several bytes may come split.
TEST(TerminalKeyCharset, TextOfTheLocalesSetIsThePcs) {
  struct Case {
    // The name of the character set, from which the TerminalCharset is built.
    const char* set;
    std::string bytes;
    Keys keys;
  };
  // The code page 437 characters for é, ü and ß, with scan 0 as for the UTF-8 text above.
  const TerminalKey e = typed({0x82, 0}), u = typed({0x81, 0}), ss = typed({0xE1, 0});
  // The EUC-JP row mixes lengths: 8F AB B1 is é in three bytes, C6 FC is a character of two bytes
  // that the PC lacks, and x is one byte. Sequences and paste markers must work as they do with
  // UTF-8, which the rows with ESC check.
  const Case cases[] = {
      {"ISO-8859-1", "\xE9\xFC\xDFx", Keys{e, u, ss} + typedText("x")},
      // A C1 control, and a sign the PC has not.
      {"ISO-8859-1", "\x85\xA4x", typedText("x")},
      {"ISO-8859-1", "\x1b\xE9x", typedText("x")},  // Alt+é is no key
      {"ISO-8859-1", "\x1b[200~\xE9\r\x1b[201~", Keys{pasted({0x82, 0}), pasted({13, kScanEnter})}},
      {"KOI8-R", "\xC1x", typedText("x")},  // Cyrillic а
      {"EUC-JP", "\x8F\xAB\xB1\xC6\xFCx", Keys{e} + typedText("x")},
  };
  for (const Case& c : cases) {
    // One charset serves all three runs of a row, while each run has its own decoder.
    const auto charset = std::make_shared<const TerminalCharset>(c.set);
    // The braces on size_t give the list a single type, as size() beside a plain 1 would not
    // compile. Pieces of 2 cut the EUC-JP row into 8F AB, B1 C6 and FC x, so the second piece ends
    // one character and begins another.
    for (const size_t piece : {c.bytes.size(), size_t{1}, size_t{2}}) {
      SCOPED_TRACE(testing::Message() << c.set << " in pieces of " << piece);
      TerminalKeyDecoder decoder(charset);
      Keys out;
      for (size_t at = 0; at < c.bytes.size(); at += piece)
        decoder.feed(std::string_view(c.bytes).substr(at, piece), 0, out);
      // Settles what still waits, so that a character left unfinished at the end could not go
      // unnoticed.
      decoder.expire(1, out);
      EXPECT_EQ(out, c.keys);
    }
  }
}

}  // namespace
}  // namespace zimbrook
