/*
 * Checks the keystrokes that browser key events and browser text turn into. Two tables of expected
 * results drive parameterised tests: one row is one call of webKeyDown or webText, and the strokes
 * are compared in the form describe gives them. When ZIMBROOK_WITH_WINDOW is defined, a second
 * group uses no written-out results: it feeds the same key to webKeyDown and to the SDL path and
 * requires equal strokes and equal window actions. A change in key handling therefore has to be
 * made on both paths, and in the tables where a listed case changes.
 */
#include "host/web/web_keys.h"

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
namespace {

// Short names that keep the table rows on one line. They are combined with | in the rows, and the
// window test picks Shift out again with &, so they have to stay separate bits; kNone adds
// nothing.
constexpr uint32_t kNone = 0, kShift = kWebShift, kCtrl = kWebCtrl, kAlt = kWebAlt,
                   kMeta = kWebMeta, kNum = kWebNumLock, kAltGr = kWebAltGraph;

// One key press and what it must give. Rows fill the members by position, so a member added
// anywhere but at the end shifts the values of the rows below.
struct KeyDownCase {
  // Becomes the test's name through the generator given to INSTANTIATE_TEST_SUITE_P, so it must be
  // unique in the table and hold only characters GoogleTest allows there: ASCII letters, digits
  // and underscore.
  const char* name;
  // The key's position, named as on a US keyboard whatever the layout. Alt goes by it: the key at
  // KeyQ that types "a" gives kScanQ with Alt, not kScanA. It is empty or "Unidentified" in the
  // on-screen keyboard rows, where the character alone has to decide.
  const char* code;
  // The character in UTF-8, or a name such as "Enter" or "Dead". Ctrl takes its control code from
  // this and its scan code from the position: "a" at KeyQ gives 1 with kScanQ. A Cyrillic letter
  // has no control code, so the position supplies both, and KeyC gives 3 with kScanC.
  const char* key;
  // With Ctrl and Alt both set, Alt decides, as in the KeyX row. The AltGraph bit changes that:
  // "@" with AltGraph, Ctrl and Alt types "@", because the Ctrl and Alt bits are then only part of
  // how AltGr is reported.
  uint32_t modifiers;
  // Empty means the press must give no keystroke at all, which is a result to be checked like any
  // other: a lone Shift, a dead key, or a character outside the code page.
  std::vector<KeyStroke> strokes;
  // Rows that leave this out still check it: they demand that the press asks nothing of the
  // window. Alt+Enter and plain Print Screen are the rows that set it, and they expect no strokes
  // beside it.
  WindowAction action = WindowAction::None;
};

// clang-format off
const std::vector<KeyDownCase> kKeyDownCases = {
    // Letters type themselves; Ctrl and Alt make control keys of them.
    {"LetterA", "KeyA", "a", kNone, {ch('a')}},
    {"ShiftA", "KeyA", "A", kShift, {ch('A')}},
    {"CapsLockA", "KeyA", "A", kNone, {ch('A')}},
    {"CtrlA", "KeyA", "a", kCtrl, {key(1, kScanA)}},
    {"CtrlShiftC", "KeyC", "C", kCtrl | kShift, {key(3, kScanC)}},
    {"CtrlZ", "KeyZ", "z", kCtrl, {key(26, kScanZ)}},
    {"AltA", "KeyA", "a", kAlt, {ext(kScanA)}},
    {"AltShiftM", "KeyM", "M", kAlt | kShift, {ext(kScanM)}},
    {"CtrlAltTakesAlt", "KeyX", "x", kCtrl | kAlt, {ext(kScanX)}},
    {"AzertyQTypesA", "KeyQ", "a", kNone, {ch('a')}},
    {"CtrlFollowsAzertyLetter", "KeyQ", "a", kCtrl, {key(1, kScanQ)}},
    {"AltOnAzertyGoesByPosition", "KeyQ", "a", kAlt, {ext(kScanQ)}},
    {"CtrlFollowsDvorakLetter", "Semicolon", "s", kCtrl, {key(19, kScanSemicolon)}},
    {"CtrlOnCyrillicUsesPosition", "KeyC", "\xD1\x81", kCtrl, {key(3, kScanC)}},
    {"CyrillicIsNotInTheCodePage", "KeyC", "\xD1\x81", kNone, {}},
    {"GermanUUmlaut", "BracketLeft", "\xC3\xBC", kNone, {key(0x81, 0)}},
    {"DeadKey", "BracketLeft", "Dead", kNone, {}},

    // The typing block's other keys.
    {"Digit3", "Digit3", "3", kNone, {ch('3')}},
    {"ShiftDigit3", "Digit3", "#", kShift, {ch('#')}},
    {"Space", "Space", " ", kNone, {ch(' ')}},
    {"Ctrl2", "Digit2", "2", kCtrl, {ext(kScanCtrl2)}},
    {"Ctrl2OnAzerty", "Digit2", "\xC3\xA9", kCtrl, {ext(kScanCtrl2)}},
    {"Ctrl6", "Digit6", "6", kCtrl, {key(30, kScan6)}},
    {"CtrlMinus", "Minus", "-", kCtrl, {key(31, kScanMinus)}},
    {"CtrlBracketLeft", "BracketLeft", "[", kCtrl, {key(27, kScanLeftBracket)}},
    {"CtrlBackslash", "Backslash", "\\", kCtrl, {key(28, kScanBackslash)}},
    {"CtrlBracketRightOnGerman", "BracketRight", "+", kCtrl, {key(29, kScanRightBracket)}},
    {"CtrlSpace", "Space", " ", kCtrl, {key(32, kScanSpace)}},
    {"Ctrl1GivesNothing", "Digit1", "1", kCtrl, {}},
    {"Alt1", "Digit1", "1", kAlt, {ext(kScanAlt1)}},
    {"Alt0", "Digit0", "0", kAlt, {ext(kScanAlt0)}},
    {"AltEqual", "Equal", "=", kAlt, {ext(kScanAltEquals)}},
    {"AltDigitOnAzertyGoesByPosition", "Digit1", "&", kAlt, {ext(kScanAlt1)}},
    {"AltSemicolonGivesNothing", "Semicolon", ";", kAlt, {}},
    {"IsoKeyBesideShift", "IntlBackslash", "<", kNone, {ch('<')}},

    // Keys with control characters of their own.
    {"Enter", "Enter", "Enter", kNone, {key(13, kScanEnter)}},
    {"NumpadEnter", "NumpadEnter", "Enter", kNone, {key(13, kScanEnter)}},
    {"CtrlEnter", "Enter", "Enter", kCtrl, {key(10, kScanEnter)}},
    {"AltEnter", "Enter", "Enter", kAlt, {}, WindowAction::ToggleFullscreen},
    {"AltNumpadEnter", "NumpadEnter", "Enter", kAlt, {}, WindowAction::ToggleFullscreen},
    {"Tab", "Tab", "Tab", kNone, {key(9, kScanTab)}},
    {"ShiftTab", "Tab", "Tab", kShift, {ext(kScanShiftTab)}},
    {"Backspace", "Backspace", "Backspace", kNone, {key(8, kScanBackspace)}},
    {"CtrlBackspace", "Backspace", "Backspace", kCtrl, {key(127, kScanBackspace)}},
    {"AltBackspace", "Backspace", "Backspace", kAlt, {}},
    {"Escape", "Escape", "Escape", kNone, {key(27, kScanEscape)}},

    // Function keys.
    {"F1", "F1", "F1", kNone, {ext(kScanF1)}},
    {"F10", "F10", "F10", kNone, {ext(kScanF10)}},
    {"F11", "F11", "F11", kNone, {ext(kScanF11)}},
    {"F12", "F12", "F12", kNone, {ext(kScanF12)}},
    {"ShiftF1", "F1", "F1", kShift, {ext(kScanShiftF1)}},
    {"CtrlF5", "F5", "F5", kCtrl, {ext(kScanCtrlF1 + 4)}},
    {"AltF10", "F10", "F10", kAlt, {ext(kScanAltF10)}},
    {"ShiftF12", "F12", "F12", kShift, {ext(kScanShiftF12)}},
    {"AltF12", "F12", "F12", kAlt, {ext(kScanAltF12)}},
    {"CtrlAltF1TakesAlt", "F1", "F1", kCtrl | kAlt, {ext(kScanAltF1)}},
    {"F13IsNoPcKey", "F13", "F13", kNone, {}},

    // Print Screen and Break.
    {"PrintScreen", "PrintScreen", "PrintScreen", kNone, {}, WindowAction::Screenshot},
    {"CtrlPrintScreen", "PrintScreen", "PrintScreen", kCtrl, {ext(kScanCtrlPrtSc)}},
    {"CtrlPause", "Pause", "Cancel", kCtrl, {key(0, 0)}},
    {"CtrlScrollLock", "ScrollLock", "ScrollLock", kCtrl, {key(0, 0)}},
    {"Pause", "Pause", "Pause", kNone, {}},
    {"ScrollLock", "ScrollLock", "ScrollLock", kNone, {}},

    // The grey cursor and editing keys.
    {"Up", "ArrowUp", "ArrowUp", kNone, {ext(kScanUp)}},
    {"Down", "ArrowDown", "ArrowDown", kNone, {ext(kScanDown)}},
    {"Left", "ArrowLeft", "ArrowLeft", kNone, {ext(kScanLeft)}},
    {"Right", "ArrowRight", "ArrowRight", kNone, {ext(kScanRight)}},
    {"Home", "Home", "Home", kNone, {ext(kScanHome)}},
    {"End", "End", "End", kNone, {ext(kScanEnd)}},
    {"PageUp", "PageUp", "PageUp", kNone, {ext(kScanPgUp)}},
    {"PageDown", "PageDown", "PageDown", kNone, {ext(kScanPgDn)}},
    {"Insert", "Insert", "Insert", kNone, {ext(kScanIns)}},
    {"Delete", "Delete", "Delete", kNone, {ext(kScanDel)}},
    {"ShiftEnd", "End", "End", kShift, {ext(kScanEnd)}},
    {"UpWithNumLock", "ArrowUp", "ArrowUp", kNum, {ext(kScanUp)}},
    {"CtrlLeft", "ArrowLeft", "ArrowLeft", kCtrl, {ext(kScanCtrlLeft)}},
    {"CtrlRight", "ArrowRight", "ArrowRight", kCtrl, {ext(kScanCtrlRight)}},
    {"CtrlHome", "Home", "Home", kCtrl, {ext(kScanCtrlHome)}},
    {"CtrlEnd", "End", "End", kCtrl, {ext(kScanCtrlEnd)}},
    {"CtrlPageUp", "PageUp", "PageUp", kCtrl, {ext(kScanCtrlPgUp)}},
    {"CtrlPageDown", "PageDown", "PageDown", kCtrl | kShift, {ext(kScanCtrlPgDn)}},
    {"CtrlUpGivesNothing", "ArrowUp", "ArrowUp", kCtrl, {}},
    {"CtrlDeleteGivesNothing", "Delete", "Delete", kCtrl, {}},
    {"AltHomeGivesNothing", "Home", "Home", kAlt, {}},

    // The keypad: cursor keys, digits with Num Lock, Shift undoing it.
    {"Numpad7", "Numpad7", "Home", kNone, {ext(kScanHome)}},
    {"Numpad2", "Numpad2", "ArrowDown", kNone, {ext(kScanDown)}},
    {"Numpad0", "Numpad0", "Insert", kNone, {ext(kScanIns)}},
    {"NumpadDecimal", "NumpadDecimal", "Delete", kNone, {ext(kScanDel)}},
    {"Numpad7WithNumLock", "Numpad7", "7", kNum, {ch('7')}},
    {"Numpad0WithNumLock", "Numpad0", "0", kNum, {ch('0')}},
    {"NumpadDecimalWithNumLock", "NumpadDecimal", ".", kNum, {ch('.')}},
    {"GermanNumpadDecimal", "NumpadDecimal", ",", kNum, {ch(',')}},
    {"ShiftUndoesNumLock", "Numpad7", "Home", kNum | kShift, {ext(kScanHome)}},
    {"ShiftWithoutNumLockTypes", "Numpad9", "9", kShift, {ch('9')}},
    {"NavigationKeyWithNumLock", "Numpad8", "ArrowUp", kNum, {ext(kScanUp)}},
    {"CentreGivesNothing", "Numpad5", "Clear", kNone, {}},
    {"Numpad5WithNumLock", "Numpad5", "5", kNum, {ch('5')}},
    {"CtrlNumpad4", "Numpad4", "ArrowLeft", kCtrl, {ext(kScanCtrlLeft)}},
    {"CtrlNumpad7WithNumLock", "Numpad7", "7", kCtrl | kNum, {ext(kScanCtrlHome)}},
    {"AltNumpad4GivesNothing", "Numpad4", "4", kAlt | kNum, {}},
    {"NumpadAdd", "NumpadAdd", "+", kNum, {ch('+')}},
    {"CtrlNumpadAddGivesNothing", "NumpadAdd", "+", kCtrl, {}},

    // AltGr types the layout's character, however the browser reports it.
    {"AltGraphQ", "KeyQ", "@", kAltGr, {ch('@')}},
    {"AltGraphQAsCtrlAlt", "KeyQ", "@", kAltGr | kCtrl | kAlt, {ch('@')}},
    {"AltGraph2", "Digit2", "\xC2\xB2", kAltGr | kCtrl | kAlt, {key(0xFD, 0)}},
    {"AltGraphEuroIsNotInTheCodePage", "KeyE", "\xE2\x82\xAC", kAltGr, {}},
    {"AltGraphEnterIsEnter", "Enter", "Enter", kAltGr | kCtrl | kAlt, {key(13, kScanEnter)}},

    // The OS key's combinations are the browser's.
    {"MetaA", "KeyA", "a", kMeta, {}},
    {"MetaShiftA", "KeyA", "A", kMeta | kShift, {}},
    {"MetaEnter", "Enter", "Enter", kMeta, {}},
    {"MetaAltEnter", "Enter", "Enter", kMeta | kAlt, {}},
    {"MetaF1", "F1", "F1", kMeta, {}},

    // Modifiers and locks alone.
    {"ShiftLeft", "ShiftLeft", "Shift", kShift, {}},
    {"ControlRight", "ControlRight", "Control", kCtrl, {}},
    {"AltLeft", "AltLeft", "Alt", kAlt, {}},
    {"AltGraphKey", "AltRight", "AltGraph", kAltGr, {}},
    {"MetaLeft", "MetaLeft", "Meta", kMeta, {}},
    {"CapsLock", "CapsLock", "CapsLock", kNone, {}},
    {"NumLock", "NumLock", "NumLock", kNum, {}},
    {"ContextMenu", "ContextMenu", "ContextMenu", kNone, {}},

    // On-screen keyboards send no position.
    {"OnScreenLetter", "", "a", kNone, {ch('a')}},
    {"OnScreenUnidentified", "Unidentified", "\xC3\xA9", kNone, {key(0x82, 0)}},
    {"OnScreenShiftedLetter", "", "Q", kShift, {ch('Q')}},
    {"OnScreenNamedKey", "", "Unidentified", kNone, {}},
    {"ImeComposing", "KeyA", "Process", kNone, {}},
};
// clang-format on

void PrintTo(const KeyDownCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it only carries the table row to the test body.
class WebKeyDowns : public ::testing::TestWithParam<KeyDownCase> {};

// Runs once for each row of kKeyDownCases. Both checks are EXPECT, so a press with wrong strokes
// still has its action compared and one run shows both differences.
TEST_P(WebKeyDowns, GiveTheirKeystrokes) {
  const KeyDownCase& c = GetParam();
  const KeyPress press = webKeyDown(c.code, c.key, c.modifiers);
  EXPECT_EQ(describe(press.strokes), describe(c.strokes));
  EXPECT_EQ(press.action, c.action);
}

// The generator names a test after its row, so a failure or a filter shows "CtrlA" instead of an
// index. GoogleTest refuses duplicate or malformed names when it registers the tests, before any
// of them runs.
INSTANTIATE_TEST_SUITE_P(WebKeys, WebKeyDowns, ::testing::ValuesIn(kKeyDownCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A piece of text that arrives whole, without key positions or modifiers, and the keystrokes it
// must become.
struct TextCase {
  const char* name;
  // Built from a plain literal in the rows, so a zero byte would end the text early; testing one
  // would need a string made with an explicit length.
  std::string utf8;
  std::vector<KeyStroke> strokes;
};

// Character code first, scan code second, the same pair that key(13, kScanEnter) stands for in the
// table above. They are defined before kTextCases because objects in one source file are
// initialised in order.
const KeyStroke kEnter{13, kScanEnter}, kBackspace{8, kScanBackspace};

// A carriage return and the line feed right after it make one Enter, while "\n\r" makes two, so
// the order matters. A backspace is passed on as a key and takes nothing back here: "ab\bc" gives
// four strokes. Tab, Escape and Delete characters are dropped. In the truncated row the byte 0xC3
// opens a two-byte character that never finishes, and the line feed behind it must still count.
// The euro row splits its literal because "b" would otherwise be read as another hex digit of the
// escape.
const std::vector<TextCase> kTextCases = {
    {"Empty", "", {}},
    {"Ascii", "Hi 3!", chars("Hi 3!")},
    {"LineFeed", "\n", {kEnter}},
    {"CarriageReturn", "\r", {kEnter}},
    {"CarriageReturnLineFeedIsOneEnter", "\r\n", {kEnter}},
    {"LineFeedCarriageReturnIsTwo", "\n\r", {kEnter, kEnter}},
    {"EachLoneCarriageReturn", "a\r\rb\n", {ch('a'), kEnter, kEnter, ch('b'), kEnter}},
    {"Backspace", "\b", {kBackspace}},
    {"Correction", "ab\bc", chars("ab") + std::vector{kBackspace} + chars("c")},
    {"CodePage", "\xC3\xA9\xE2\x96\x91", {key(0x82, 0), key(0xB0, 0)}},
    {"OutsideTheCodePage",
     "a\xE2\x82\xAC"
     "b",
     chars("ab")},
    {"OtherControlCharacters", "\t\x1B\x7F", {}},
    {"TruncatedBeforeEnter", "\xC3\n", {kEnter}},
};

// GoogleTest finds this by the argument's namespace, so it must stay in the same one as TextCase.
// Without it a failure would print the object's raw bytes instead of the row's name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// A fixture apart from WebKeyDowns because a parameterised suite has a single parameter type.
class WebKeysText : public ::testing::TestWithParam<TextCase> {};

// Compares the whole sequence, so a missing, extra or misplaced stroke fails the row.
TEST_P(WebKeysText, GivesKeystrokes) {
  EXPECT_EQ(describe(webText(GetParam().utf8)), describe(GetParam().strokes));
}

INSTANTIATE_TEST_SUITE_P(WebKeys, WebKeysText, ::testing::ValuesIn(kTextCases),
                         [](const auto& test) { return std::string(test.param.name); });

#ifdef ZIMBROOK_WITH_WINDOW
// What the window gives for a key: its keystrokes, then the text input the
// key brings unless the key press took it.
KeyPress windowKey(SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod, std::string_view text) {
  // The key event comes first and its text second, and the strokes are joined in that order. For
  // Alt+A the caller still passes the text "a"; without the swallowText check its stroke would
  // follow the Alt key's own, and the comparison with the browser would fail. The action is left
  // as keyDown set it.
  KeyPress press = keyDown(scancode, sym, mod);
  if (!press.swallowText) press.strokes = press.strokes + textInput(text);
  return press;
}

// The text a key brings in the window: its character, when it is one.
std::string textOf(std::string_view key) {
  char32_t cp = 0;
  // A key counts as a character when decoding one code point uses up the whole string: "a" takes 1
  // byte of 1 and is returned, "Enter" takes 1 of 5 and gives an empty string, and "\xC3\xA9"
  // takes 2 of 2. The empty check keeps decodeUtf8 from being called with nothing to read. The
  // decoded value itself is not used.
  return !key.empty() && decodeUtf8(key, cp) == key.size() ? std::string(key) : std::string();
}

// A key of a US keyboard: its browser code and key (unshifted, shifted),
// and its SDL scancode and symbol.
struct UsKey {
  // For keys that type no character the two key strings are the same, since Shift does not change
  // a key's name.
  std::string code, key, shiftedKey;
  SDL_Scancode scancode;
  // The symbol without Shift; the shifted character reaches the window side only as text.
  SDL_Keycode sym;
};

// Builds the list anew on each call and returns it by value. Runs of keys that SDL numbers in
// sequence are computed, the rest are written out.
std::vector<UsKey> usKeyboard() {
  std::vector<UsKey> keys;
  // SDL numbers the letter scancodes from A to Z in a row, and its letter symbols are the
  // lowercase ASCII codes. With i = 2 this gives "KeyC", "c", "C", SDL_SCANCODE_C and SDLK_c.
  for (int i = 0; i < 26; ++i) {
    const char upper = static_cast<char>('A' + i), lower = static_cast<char>('a' + i);
    keys.push_back({std::string("Key") + upper, std::string(1, lower), std::string(1, upper),
                    static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), SDLK_a + i});
  }
  // Indexed by the digit, so it starts with the character above 0: position 3 is '#', as in the
  // ShiftDigit3 row.
  const std::string shiftedDigits = ")!@#$%^&*(";
  for (int d = 0; d < 10; ++d) {
    const char digit = static_cast<char>('0' + d);
    // SDL's scancodes run from 1 to 9 with 0 after them, so 0 needs its own case: the formula
    // would land one before SDL_SCANCODE_1. For d = 3 it gives SDL_SCANCODE_1 + 2, which is the 3
    // key. The symbols follow ASCII and need no such case.
    keys.push_back(
        {std::string("Digit") + digit, std::string(1, digit), std::string(1, shiftedDigits[d]),
         d == 0 ? SDL_SCANCODE_0 : static_cast<SDL_Scancode>(SDL_SCANCODE_1 + d - 1), SDLK_0 + d});
  }
  // Stops at F12 because SDL's scancodes for F13 and up do not follow on from it; F13 has a row of
  // its own below.
  for (int f = 1; f <= 12; ++f) {
    const std::string name = "F" + std::to_string(f);
    keys.push_back(
        {name, name, name, static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + f - 1), SDLK_F1 + f - 1});
  }
  // Keys with no regular numbering. IntlBackslash shares its symbol with Backslash and differs by
  // scancode alone. The keypad's plus and multiply are here and not in kKeypad because their
  // character does not depend on Num Lock. Pause keeps the key "Pause" under Ctrl too; the
  // "Cancel" form is covered by the CtrlPause row of the first table.
  const std::vector<UsKey> others = {
      {"Minus", "-", "_", SDL_SCANCODE_MINUS, SDLK_MINUS},
      {"Equal", "=", "+", SDL_SCANCODE_EQUALS, SDLK_EQUALS},
      {"BracketLeft", "[", "{", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET},
      {"BracketRight", "]", "}", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET},
      {"Backslash", "\\", "|", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH},
      {"IntlBackslash", "\\", "|", SDL_SCANCODE_NONUSBACKSLASH, SDLK_BACKSLASH},
      {"Semicolon", ";", ":", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON},
      {"Quote", "'", "\"", SDL_SCANCODE_APOSTROPHE, SDLK_QUOTE},
      {"Backquote", "`", "~", SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE},
      {"Comma", ",", "<", SDL_SCANCODE_COMMA, SDLK_COMMA},
      {"Period", ".", ">", SDL_SCANCODE_PERIOD, SDLK_PERIOD},
      {"Slash", "/", "?", SDL_SCANCODE_SLASH, SDLK_SLASH},
      {"Space", " ", " ", SDL_SCANCODE_SPACE, SDLK_SPACE},
      {"Enter", "Enter", "Enter", SDL_SCANCODE_RETURN, SDLK_RETURN},
      {"NumpadEnter", "Enter", "Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER},
      {"Escape", "Escape", "Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE},
      {"Backspace", "Backspace", "Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE},
      {"Tab", "Tab", "Tab", SDL_SCANCODE_TAB, SDLK_TAB},
      {"PrintScreen", "PrintScreen", "PrintScreen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN},
      {"ScrollLock", "ScrollLock", "ScrollLock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK},
      {"Pause", "Pause", "Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE},
      {"Insert", "Insert", "Insert", SDL_SCANCODE_INSERT, SDLK_INSERT},
      {"Delete", "Delete", "Delete", SDL_SCANCODE_DELETE, SDLK_DELETE},
      {"Home", "Home", "Home", SDL_SCANCODE_HOME, SDLK_HOME},
      {"End", "End", "End", SDL_SCANCODE_END, SDLK_END},
      {"PageUp", "PageUp", "PageUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP},
      {"PageDown", "PageDown", "PageDown", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN},
      {"ArrowUp", "ArrowUp", "ArrowUp", SDL_SCANCODE_UP, SDLK_UP},
      {"ArrowDown", "ArrowDown", "ArrowDown", SDL_SCANCODE_DOWN, SDLK_DOWN},
      {"ArrowLeft", "ArrowLeft", "ArrowLeft", SDL_SCANCODE_LEFT, SDLK_LEFT},
      {"ArrowRight", "ArrowRight", "ArrowRight", SDL_SCANCODE_RIGHT, SDLK_RIGHT},
      {"NumpadAdd", "+", "+", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS},
      {"NumpadMultiply", "*", "*", SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY},
      {"F13", "F13", "F13", SDL_SCANCODE_F13, SDLK_F13},
      {"ContextMenu", "ContextMenu", "ContextMenu", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION},
      {"ShiftLeft", "Shift", "Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT},
      {"ShiftRight", "Shift", "Shift", SDL_SCANCODE_RSHIFT, SDLK_RSHIFT},
      {"ControlLeft", "Control", "Control", SDL_SCANCODE_LCTRL, SDLK_LCTRL},
      {"ControlRight", "Control", "Control", SDL_SCANCODE_RCTRL, SDLK_RCTRL},
      {"AltLeft", "Alt", "Alt", SDL_SCANCODE_LALT, SDLK_LALT},
      {"AltRight", "Alt", "Alt", SDL_SCANCODE_RALT, SDLK_RALT},
      {"MetaLeft", "Meta", "Meta", SDL_SCANCODE_LGUI, SDLK_LGUI},
      {"CapsLock", "CapsLock", "CapsLock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK},
      {"NumLock", "NumLock", "NumLock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR},
  };
  keys.insert(keys.end(), others.begin(), others.end());
  return keys;
}

// The keypad's keys: their digit, and the key they are when not typing it.
struct KeypadKey {
  // The digit member holds "." for the decimal key. Exactly one of digit and navigation is sent to
  // both sides, depending on Num Lock and Shift.
  std::string code, digit, navigation;
  SDL_Scancode scancode;
  // The keypad symbol, passed unchanged whether the key types its digit or navigates. A keypad key
  // that arrives with a navigation symbol, SDLK_HOME, is covered by a layout case instead.
  SDL_Keycode sym;
};

// clang-format off
const std::vector<KeypadKey> kKeypad = {
    {"Numpad0", "0", "Insert", SDL_SCANCODE_KP_0, SDLK_KP_0},
    {"Numpad1", "1", "End", SDL_SCANCODE_KP_1, SDLK_KP_1},
    {"Numpad2", "2", "ArrowDown", SDL_SCANCODE_KP_2, SDLK_KP_2},
    {"Numpad3", "3", "PageDown", SDL_SCANCODE_KP_3, SDLK_KP_3},
    {"Numpad4", "4", "ArrowLeft", SDL_SCANCODE_KP_4, SDLK_KP_4},
    {"Numpad5", "5", "Clear", SDL_SCANCODE_KP_5, SDLK_KP_5},
    {"Numpad6", "6", "ArrowRight", SDL_SCANCODE_KP_6, SDLK_KP_6},
    {"Numpad7", "7", "Home", SDL_SCANCODE_KP_7, SDLK_KP_7},
    {"Numpad8", "8", "ArrowUp", SDL_SCANCODE_KP_8, SDLK_KP_8},
    {"Numpad9", "9", "PageUp", SDL_SCANCODE_KP_9, SDLK_KP_9},
    {"NumpadDecimal", ".", "Delete", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD},
};
// clang-format on

struct Modifiers {
  // One set of held modifiers in both notations. The two must describe the same keys, or the
  // comparison would report a difference that is only in the test.
  uint32_t web;
  uint16_t sdl;
};

// Num Lock is missing because the test adds it to each of these itself. AltGr is left to the
// layout cases, and the Meta key is checked only by the first table.
const std::vector<Modifiers> kModifiers = {
    {kNone, KMOD_NONE},
    {kShift, KMOD_LSHIFT},
    {kCtrl, KMOD_LCTRL},
    {kAlt, KMOD_LALT},
    {kCtrl | kShift, KMOD_LCTRL | KMOD_LSHIFT},
    {kAlt | kShift, KMOD_LALT | KMOD_LSHIFT},
    {kCtrl | kAlt, KMOD_LCTRL | KMOD_LALT},
};

// Gives one press to both paths. The window side gets the character as separate text through
// textOf, so for a key such as "Home" its text is empty and only the scancode, symbol and
// modifiers count. Neither side is taken as the right one: a failure says that they differ, not
// which is wrong.
void expectSameAsWindow(const std::string& code, const std::string& key, uint32_t modifiers,
                        SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod) {
  const KeyPress web = webKeyDown(code, key, modifiers);
  const KeyPress window = windowKey(scancode, sym, mod, textOf(key));
  // The message names the key and the modifier bits, because this one line serves all the
  // combinations. As an EXPECT it lets the loops go on and list each key that differs.
  EXPECT_EQ(describe(web.strokes), describe(window.strokes))
      << code << " \"" << key << "\" modifiers " << modifiers;
  EXPECT_EQ(web.action, window.action) << code << " \"" << key << "\" modifiers " << modifiers;
}

// Every key of a US keyboard, with every modifier and Num Lock on and off,
// gives in the browser what it gives in the window.
TEST(WebKeysWindow, EveryUsKeyGivesWhatTheWindowGives) {
  for (const Modifiers& base : kModifiers) {
    for (const bool numLock : {false, true}) {
      // The cast is needed because | works in int, and braces do not allow narrowing that to
      // uint16_t.
      const Modifiers m{base.web | (numLock ? kNum : 0),
                        static_cast<uint16_t>(base.sdl | (numLock ? KMOD_NUM : 0))};
      // Taken from the combined modifiers, so Ctrl+Shift and Alt+Shift send the shifted key too:
      // Ctrl+Shift with the C key arrives as "C".
      const bool shift = (m.web & kShift) != 0;
      // The returned list lives until the loop ends, so k may refer into it.
      for (const UsKey& k : usKeyboard())
        expectSameAsWindow(k.code, shift ? k.shiftedKey : k.key, m.web, k.scancode, k.sym, m.sdl);
      // Shift reverses Num Lock, hence the comparison with !=. Num Lock alone sends "7" for
      // Numpad7, Shift alone also sends "7", and both or neither send "Home", in line with the
      // ShiftUndoesNumLock and ShiftWithoutNumLockTypes rows.
      for (const KeypadKey& k : kKeypad)
        expectSameAsWindow(k.code, numLock != shift ? k.digit : k.navigation, m.web, k.scancode,
                           k.sym, m.sdl);
    }
  }
}

// Other layouts, and AltGr as the browsers and SDL report it.
struct LayoutCase {
  // The first three members are the browser's report and the last three are SDL's report of the
  // same press.
  const char* code;
  const char* key;
  uint32_t modifiers;
  SDL_Scancode scancode;
  // What the layout puts on the key without Shift. For a character outside ASCII it is the Unicode
  // value: "\xC3\xA9" goes with 0xE9 and "\xD1\x81" with 0x441. In the AltGr rows it stays the
  // plain key, SDLK_q for "@", so the typed character comes from the text alone.
  SDL_Keycode sym;
  uint16_t mod;
};

// Covers what the US keyboard cannot: letters away from their US position, characters beyond
// ASCII, and AltGr. AltGr appears as the bit alone against KMOD_MODE, and as the bit with Ctrl and
// Alt against KMOD_LCTRL | KMOD_RALT; both forms have to agree with the window.
TEST(WebKeysWindow, OtherLayoutsGiveWhatTheWindowGives) {
  // clang-format off
  const std::vector<LayoutCase> cases = {
      {"KeyQ", "a", kNone, SDL_SCANCODE_Q, SDLK_a, KMOD_NONE},
      {"KeyQ", "A", kShift, SDL_SCANCODE_Q, SDLK_a, KMOD_LSHIFT},
      {"KeyQ", "a", kCtrl, SDL_SCANCODE_Q, SDLK_a, KMOD_LCTRL},
      {"KeyQ", "a", kAlt, SDL_SCANCODE_Q, SDLK_a, KMOD_LALT},
      {"Digit1", "&", kNone, SDL_SCANCODE_1, '&', KMOD_NONE},
      {"Digit1", "&", kAlt, SDL_SCANCODE_1, '&', KMOD_LALT},
      {"Digit1", "&", kCtrl, SDL_SCANCODE_1, '&', KMOD_LCTRL},
      {"Digit2", "\xC3\xA9", kNone, SDL_SCANCODE_2, 0xE9, KMOD_NONE},
      {"Digit2", "\xC3\xA9", kCtrl, SDL_SCANCODE_2, 0xE9, KMOD_LCTRL},
      {"Semicolon", "s", kCtrl, SDL_SCANCODE_SEMICOLON, SDLK_s, KMOD_LCTRL},
      {"BracketRight", "+", kCtrl, SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, KMOD_LCTRL},
      {"Semicolon", "\xC3\xB6", kCtrl, SDL_SCANCODE_SEMICOLON, 0xF6, KMOD_LCTRL},
      {"KeyC", "\xD1\x81", kNone, SDL_SCANCODE_C, 0x441, KMOD_NONE},
      {"KeyC", "\xD1\x81", kCtrl, SDL_SCANCODE_C, 0x441, KMOD_LCTRL},
      {"KeyC", "\xD1\x81", kAlt, SDL_SCANCODE_C, 0x441, KMOD_LALT},
      {"KeyQ", "@", kAltGr, SDL_SCANCODE_Q, SDLK_q, KMOD_MODE},
      {"KeyQ", "@", kAltGr | kCtrl | kAlt, SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT},
      {"Digit2", "\xC2\xB2", kAltGr, SDL_SCANCODE_2, SDLK_2, KMOD_MODE},
      {"Enter", "Enter", kAltGr, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_MODE},
      {"Numpad7", "Home", kNum, SDL_SCANCODE_KP_7, SDLK_HOME, KMOD_NUM},
      {"NumpadDecimal", ",", kNum, SDL_SCANCODE_KP_PERIOD, SDLK_KP_COMMA, KMOD_NUM},
  };
  // clang-format on
  for (const LayoutCase& c : cases)
    expectSameAsWindow(c.code, c.key, c.modifiers, c.scancode, c.sym, c.mod);
}
#endif

}  // namespace
}  // namespace zimbrook
