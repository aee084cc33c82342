/*
 * Drives the translation of SDL keyboard events into PC keystrokes and compares the results with
 * tables and full sweeps. A press goes to keyDown as a physical position, a layout symbol and a
 * modifier mask, and comes back as strokes, a window action and a swallowText flag. Typed
 * characters take the other path: textInput turns UTF-8 into code page characters, so a plain
 * letter must give no key string from keyDown. The two sweeps at the end of each path check it
 * against its counterpart, keyStringFor for extended keys and cp437ToUtf8 for characters. The
 * tables are constant and the tests share no changing state, so they can run in any order.
 */
#include "host/sdl/sdl_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "console/keyboard.h"
#include "machine/cp437.h"
#include "machine/scan_codes.h"
#include "support/key_strokes.h"

namespace zimbrook {
namespace {

// The short names stand for the left-hand modifiers; rows that need the right-hand key spell out
// KMOD_RCTRL, KMOD_RALT or KMOD_RSHIFT. An expression such as kCtrl | kShift has type int, and a
// braced row accepts it for a uint16_t field only because it is a constant that fits. A mask
// computed at run time needs a cast, as in the coverage sweep.
constexpr uint16_t kNone = KMOD_NONE, kShift = KMOD_LSHIFT, kCtrl = KMOD_LCTRL, kAlt = KMOD_LALT,
                   kNum = KMOD_NUM;

// Keys that give a keystroke or a window action.
struct PressCase {
  // Becomes the last part of the GoogleTest name, so it must be unique within its table and hold
  // only letters, digits or underscores.
  const char* name;
  // The position on the keyboard, whatever the layout. Alt combinations are decided by it:
  // AltOnAzertyGoesByPosition has the position of Q and the symbol a, and expects kScanQ.
  SDL_Scancode scancode;
  // What the layout puts on the key. With Ctrl it picks the character while the position still
  // gives the scan code: position Q with symbol a expects character 1 and kScanQ. If the symbol is
  // no Latin letter, as with 0x441 on position C, the position picks the character too, giving 3.
  SDL_Keycode sym;
  // The modifier state at the press, locks included. NumLock matters for the keypad, where Shift
  // reverses it: KP_7 with kNum | kShift is Home again.
  uint16_t mod;
  // The expected strokes in order: key(character, scan) for a key with a character, ext(scan) for
  // an extended key, whose character is 0. Rows for window actions leave it empty, since such a
  // press must give the program no stroke.
  std::vector<KeyStroke> strokes;
  // The default applies only when a row stops before this field. A row that writes {} here to
  // reach swallowText gets the enum's zero value instead, so those rows rely on None being zero.
  WindowAction action = WindowAction::None;
  // True in each row of this table whose mask holds Ctrl or Alt, and false in the plain, Shift and
  // NumLock rows. A new Ctrl or Alt row therefore has to write {} and true after its strokes.
  bool swallowText = false;
};

// clang-format off
const std::vector<PressCase> kPressCases = {
    // Control characters of their own keys.
    {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, kNone, {key(13, kScanEnter)}},
    {"KeypadEnter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, kNone, {key(13, kScanEnter)}},
    {"ShiftEnter", SDL_SCANCODE_RETURN, SDLK_RETURN, kShift, {key(13, kScanEnter)}},
    {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, kNone, {key(27, kScanEscape)}},
    {"CtrlEscape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, kCtrl, {key(27, kScanEscape)}, {}, true},
    {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kNone, {key(8, kScanBackspace)}},
    {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, kNone, {key(9, kScanTab)}},
    {"ShiftTab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_RSHIFT, {ext(kScanShiftTab)}},
    {"CtrlEnter", SDL_SCANCODE_RETURN, SDLK_RETURN, kCtrl, {key(10, kScanEnter)}, {}, true},
    {"CtrlKeypadEnter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RCTRL,
     {key(10, kScanEnter)}, {}, true},
    {"CtrlBackspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kCtrl,
     {key(127, kScanBackspace)}, {}, true},

    // Function keys.
    {"F1", SDL_SCANCODE_F1, SDLK_F1, kNone, {ext(kScanF1)}},
    {"F10", SDL_SCANCODE_F10, SDLK_F10, kNone, {ext(kScanF10)}},
    {"ShiftF1", SDL_SCANCODE_F1, SDLK_F1, kShift, {ext(kScanShiftF1)}},
    {"ShiftF10", SDL_SCANCODE_F10, SDLK_F10, kShift, {ext(kScanShiftF10)}},
    {"CtrlF1", SDL_SCANCODE_F1, SDLK_F1, kCtrl, {ext(kScanCtrlF1)}, {}, true},
    {"CtrlShiftF5TakesCtrl", SDL_SCANCODE_F5, SDLK_F5, kCtrl | kShift,
     {ext(kScanCtrlF1 + 4)}, {}, true},
    {"CtrlF10", SDL_SCANCODE_F10, SDLK_F10, KMOD_RCTRL, {ext(kScanCtrlF10)}, {}, true},
    {"AltF1", SDL_SCANCODE_F1, SDLK_F1, kAlt, {ext(kScanAltF1)}, {}, true},
    {"AltF10", SDL_SCANCODE_F10, SDLK_F10, kAlt, {ext(kScanAltF10)}, {}, true},
    {"CtrlAltF1TakesAlt", SDL_SCANCODE_F1, SDLK_F1, kCtrl | kAlt, {ext(kScanAltF1)}, {}, true},
    {"F11", SDL_SCANCODE_F11, SDLK_F11, kNone, {ext(kScanF11)}},
    {"F12", SDL_SCANCODE_F12, SDLK_F12, kNone, {ext(kScanF12)}},
    {"ShiftF11", SDL_SCANCODE_F11, SDLK_F11, kShift, {ext(kScanShiftF11)}},
    {"ShiftF12", SDL_SCANCODE_F12, SDLK_F12, kShift, {ext(kScanShiftF12)}},
    {"CtrlF11", SDL_SCANCODE_F11, SDLK_F11, kCtrl, {ext(kScanCtrlF11)}, {}, true},
    {"CtrlF12", SDL_SCANCODE_F12, SDLK_F12, kCtrl, {ext(kScanCtrlF12)}, {}, true},
    {"AltF11", SDL_SCANCODE_F11, SDLK_F11, kAlt, {ext(kScanAltF11)}, {}, true},
    {"AltF12", SDL_SCANCODE_F12, SDLK_F12, kAlt, {ext(kScanAltF12)}, {}, true},

    // Alt with the letters and the top row, by position.
    {"AltQ", SDL_SCANCODE_Q, SDLK_q, kAlt, {ext(kScanQ)}, {}, true},
    {"AltP", SDL_SCANCODE_P, SDLK_p, kAlt, {ext(kScanP)}, {}, true},
    {"AltA", SDL_SCANCODE_A, SDLK_a, kAlt, {ext(kScanA)}, {}, true},
    {"AltL", SDL_SCANCODE_L, SDLK_l, kAlt, {ext(kScanL)}, {}, true},
    {"AltZ", SDL_SCANCODE_Z, SDLK_z, kAlt, {ext(kScanZ)}, {}, true},
    {"AltM", SDL_SCANCODE_M, SDLK_m, kAlt, {ext(kScanM)}, {}, true},
    {"AltC", SDL_SCANCODE_C, SDLK_c, kAlt, {ext(kScanC)}, {}, true},
    {"AltShiftA", SDL_SCANCODE_A, SDLK_a, kAlt | kShift, {ext(kScanA)}, {}, true},
    {"RightAltQ", SDL_SCANCODE_Q, SDLK_q, KMOD_RALT, {ext(kScanQ)}, {}, true},
    {"AltOnAzertyGoesByPosition", SDL_SCANCODE_Q, SDLK_a, kAlt, {ext(kScanQ)}, {}, true},
    {"AltOnCyrillicGoesByPosition", SDL_SCANCODE_C, 0x441, kAlt, {ext(kScanC)}, {}, true},
    {"Alt1", SDL_SCANCODE_1, SDLK_1, kAlt, {ext(kScanAlt1)}, {}, true},
    {"Alt9", SDL_SCANCODE_9, SDLK_9, kAlt, {ext(kScanAlt1 + 8)}, {}, true},
    {"Alt0", SDL_SCANCODE_0, SDLK_0, kAlt, {ext(kScanAlt0)}, {}, true},
    {"AltMinus", SDL_SCANCODE_MINUS, SDLK_MINUS, kAlt, {ext(kScanAltMinus)}, {}, true},
    {"AltEquals", SDL_SCANCODE_EQUALS, SDLK_EQUALS, kAlt, {ext(kScanAltEquals)}, {}, true},
    {"AltDigitOnAzertyGoesByPosition", SDL_SCANCODE_1, '&', kAlt, {ext(kScanAlt1)}, {}, true},

    // Cursor and editing keys, grey and on the keypad.
    {"Home", SDL_SCANCODE_HOME, SDLK_HOME, kNone, {ext(kScanHome)}},
    {"Up", SDL_SCANCODE_UP, SDLK_UP, kNone, {ext(kScanUp)}},
    {"PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, kNone, {ext(kScanPgUp)}},
    {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, kNone, {ext(kScanLeft)}},
    {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, kNone, {ext(kScanRight)}},
    {"End", SDL_SCANCODE_END, SDLK_END, kNone, {ext(kScanEnd)}},
    {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, kNone, {ext(kScanDown)}},
    {"PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, kNone, {ext(kScanPgDn)}},
    {"Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, kNone, {ext(kScanIns)}},
    {"Del", SDL_SCANCODE_DELETE, SDLK_DELETE, kNone, {ext(kScanDel)}},
    {"ShiftHome", SDL_SCANCODE_HOME, SDLK_HOME, kShift, {ext(kScanHome)}},
    {"GreyUpWithNumLock", SDL_SCANCODE_UP, SDLK_UP, kNum, {ext(kScanUp)}},
    {"Keypad7", SDL_SCANCODE_KP_7, SDLK_KP_7, kNone, {ext(kScanHome)}},
    {"Keypad8", SDL_SCANCODE_KP_8, SDLK_KP_8, kNone, {ext(kScanUp)}},
    {"Keypad9", SDL_SCANCODE_KP_9, SDLK_KP_9, kNone, {ext(kScanPgUp)}},
    {"Keypad4", SDL_SCANCODE_KP_4, SDLK_KP_4, kNone, {ext(kScanLeft)}},
    {"Keypad6", SDL_SCANCODE_KP_6, SDLK_KP_6, kNone, {ext(kScanRight)}},
    {"Keypad1", SDL_SCANCODE_KP_1, SDLK_KP_1, kNone, {ext(kScanEnd)}},
    {"Keypad2", SDL_SCANCODE_KP_2, SDLK_KP_2, kNone, {ext(kScanDown)}},
    {"Keypad3", SDL_SCANCODE_KP_3, SDLK_KP_3, kNone, {ext(kScanPgDn)}},
    {"Keypad0", SDL_SCANCODE_KP_0, SDLK_KP_0, kNone, {ext(kScanIns)}},
    {"KeypadPeriod", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, kNone, {ext(kScanDel)}},
    {"KeypadWithNavigationSym", SDL_SCANCODE_KP_7, SDLK_HOME, kNum, {ext(kScanHome)}},
    {"KeypadDeleteSym", SDL_SCANCODE_KP_PERIOD, SDLK_DELETE, kNum, {ext(kScanDel)}},
    {"ShiftUndoesNumLock", SDL_SCANCODE_KP_7, SDLK_KP_7, kNum | kShift, {ext(kScanHome)}},

    // Ctrl with cursor keys.
    {"CtrlLeft", SDL_SCANCODE_LEFT, SDLK_LEFT, kCtrl, {ext(kScanCtrlLeft)}, {}, true},
    {"CtrlRight", SDL_SCANCODE_RIGHT, SDLK_RIGHT, kCtrl, {ext(kScanCtrlRight)}, {}, true},
    {"CtrlEnd", SDL_SCANCODE_END, SDLK_END, kCtrl, {ext(kScanCtrlEnd)}, {}, true},
    {"CtrlPgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, kCtrl, {ext(kScanCtrlPgDn)}, {}, true},
    {"CtrlHome", SDL_SCANCODE_HOME, SDLK_HOME, kCtrl, {ext(kScanCtrlHome)}, {}, true},
    {"CtrlPgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, kCtrl, {ext(kScanCtrlPgUp)}, {}, true},
    {"CtrlShiftLeft", SDL_SCANCODE_LEFT, SDLK_LEFT, kCtrl | kShift, {ext(kScanCtrlLeft)}, {}, true},
    {"CtrlKeypad4", SDL_SCANCODE_KP_4, SDLK_KP_4, kCtrl, {ext(kScanCtrlLeft)}, {}, true},
    {"CtrlKeypad7WithNumLock", SDL_SCANCODE_KP_7, SDLK_KP_7, kCtrl | kNum,
     {ext(kScanCtrlHome)}, {}, true},
    {"CtrlPrintScreen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, kCtrl,
     {ext(kScanCtrlPrtSc)}, {}, true},

    // Ctrl with the typing block.
    {"CtrlA", SDL_SCANCODE_A, SDLK_a, kCtrl, {key(1, kScanA)}, {}, true},
    {"CtrlC", SDL_SCANCODE_C, SDLK_c, kCtrl, {key(3, kScanC)}, {}, true},
    {"CtrlShiftC", SDL_SCANCODE_C, SDLK_c, kCtrl | kShift, {key(3, kScanC)}, {}, true},
    {"RightCtrlC", SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL, {key(3, kScanC)}, {}, true},
    {"CtrlCWithCapsLock", SDL_SCANCODE_C, SDLK_c, kCtrl | KMOD_CAPS, {key(3, kScanC)}, {}, true},
    {"CtrlH", SDL_SCANCODE_H, SDLK_h, kCtrl, {key(8, kScanH)}, {}, true},
    {"CtrlM", SDL_SCANCODE_M, SDLK_m, kCtrl, {key(13, kScanM)}, {}, true},
    {"CtrlZ", SDL_SCANCODE_Z, SDLK_z, kCtrl, {key(26, kScanZ)}, {}, true},
    {"CtrlFollowsAzertyLetter", SDL_SCANCODE_Q, SDLK_a, kCtrl, {key(1, kScanQ)}, {}, true},
    {"CtrlFollowsDvorakLetter", SDL_SCANCODE_SEMICOLON, SDLK_s, kCtrl,
     {key(19, kScanSemicolon)}, {}, true},
    {"CtrlOnCyrillicUsesPosition", SDL_SCANCODE_C, 0x441, kCtrl, {key(3, kScanC)}, {}, true},
    {"Ctrl2", SDL_SCANCODE_2, SDLK_2, kCtrl, {ext(kScanCtrl2)}, {}, true},
    {"Ctrl2OnAzerty", SDL_SCANCODE_2, 0xE9, kCtrl, {ext(kScanCtrl2)}, {}, true},
    {"Ctrl6", SDL_SCANCODE_6, SDLK_6, kCtrl, {key(30, kScan6)}, {}, true},
    {"CtrlMinus", SDL_SCANCODE_MINUS, SDLK_MINUS, kCtrl, {key(31, kScanMinus)}, {}, true},
    {"CtrlLeftBracket", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET, kCtrl,
     {key(27, kScanLeftBracket)}, {}, true},
    {"CtrlBackslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, kCtrl,
     {key(28, kScanBackslash)}, {}, true},
    {"CtrlRightBracket", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET, kCtrl,
     {key(29, kScanRightBracket)}, {}, true},
    {"CtrlRightBracketOnGerman", SDL_SCANCODE_RIGHTBRACKET, SDLK_PLUS, kCtrl,
     {key(29, kScanRightBracket)}, {}, true},
    {"CtrlLeftBracketOnGerman", SDL_SCANCODE_LEFTBRACKET, 0xFC, kCtrl,
     {key(27, kScanLeftBracket)}, {}, true},
    {"CtrlSpace", SDL_SCANCODE_SPACE, SDLK_SPACE, kCtrl, {key(32, kScanSpace)}, {}, true},

    // Ctrl+Break.
    {"CtrlPause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, kCtrl, {key(0, 0)}, {}, true},
    {"CtrlScrollLock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, KMOD_RCTRL, {key(0, 0)}, {}, true},

    // Window actions.
    {"PrintScreen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, kNone, {}, WindowAction::Screenshot},
    {"ShiftPrintScreen", SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, kShift, {},
     WindowAction::Screenshot},
    {"AltEnter", SDL_SCANCODE_RETURN, SDLK_RETURN, kAlt, {}, WindowAction::ToggleFullscreen, true},
    {"AltKeypadEnter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT, {},
     WindowAction::ToggleFullscreen, true},
};
// clang-format on

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

// Empty because keyDown gets all it needs as arguments; the fixture only carries the table row to
// the test.
class SdlKeyPresses : public ::testing::TestWithParam<PressCase> {};

TEST_P(SdlKeyPresses, GiveTheirKeystrokes) {
  const PressCase& c = GetParam();
  const KeyPress press = keyDown(c.scancode, c.sym, c.mod);
  // Comparing the described text makes a failure show both stroke lists in readable form. EXPECT
  // rather than ASSERT lets a wrong stroke, action and flag be reported together for one row.
  EXPECT_EQ(describe(press.strokes), describe(c.strokes));
  EXPECT_EQ(press.action, c.action);
  EXPECT_EQ(press.swallowText, c.swallowText);
}

// The function at the end names each instance after its row instead of its index, giving for
// example SdlKeys/SdlKeyPresses.GiveTheirKeystrokes/CtrlC, which can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(SdlKeys, SdlKeyPresses, ::testing::ValuesIn(kPressCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Keys that must reach the program as no key at all: either nothing, or
// text input brings their character.
struct DiscardCase {
  // There is no field for strokes, because a discarded press may still return some, provided that
  // they have no key string.
  const char* name;
  SDL_Scancode scancode;
  SDL_Keycode sym;
  uint16_t mod;
  // Tells apart the two ways of giving no key. Ctrl with the semicolon expects true, while plain A
  // expects false because its character comes as text. AltGr counts as typing: Windows reports it
  // as left Ctrl with right Alt, so WindowsAltGrQ expects false although both modifiers are down.
  // Modifier keys pressed by themselves expect false too. Without a default here, a row that left
  // it out would get false.
  bool swallowText;
};

// clang-format off
const std::vector<DiscardCase> kDiscardCases = {
    // Alt with anything but a letter, a digit, - or =.
    {"AltSemicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, kAlt, true},
    {"AltComma", SDL_SCANCODE_COMMA, SDLK_COMMA, kAlt, true},
    {"AltBackspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kAlt, true},
    {"AltTab", SDL_SCANCODE_TAB, SDLK_TAB, kAlt, true},
    {"AltEscape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, kAlt, true},
    {"AltSpace", SDL_SCANCODE_SPACE, SDLK_SPACE, kAlt, true},
    {"AltSemicolonOnAzertyM", SDL_SCANCODE_SEMICOLON, SDLK_m, kAlt, true},
    // The cursor combinations only the 101-key keyboard had.
    {"CtrlUp", SDL_SCANCODE_UP, SDLK_UP, kCtrl, true},
    {"CtrlDown", SDL_SCANCODE_DOWN, SDLK_DOWN, kCtrl, true},
    {"CtrlIns", SDL_SCANCODE_INSERT, SDLK_INSERT, kCtrl, true},
    {"CtrlDel", SDL_SCANCODE_DELETE, SDLK_DELETE, kCtrl, true},
    {"CtrlKeypad8", SDL_SCANCODE_KP_8, SDLK_KP_8, kCtrl, true},
    {"AltUp", SDL_SCANCODE_UP, SDLK_UP, kAlt, true},
    {"AltHome", SDL_SCANCODE_HOME, SDLK_HOME, kAlt, true},
    {"AltKeypad4", SDL_SCANCODE_KP_4, SDLK_KP_4, kAlt | kNum, true},
    // The keypad's centre, and its digits (text input types those).
    {"KeypadCentre", SDL_SCANCODE_KP_5, SDLK_KP_5, kNone, false},
    {"KeypadCentreClearSym", SDL_SCANCODE_KP_5, SDLK_CLEAR, kNone, false},
    {"KeypadDigitWithNumLock", SDL_SCANCODE_KP_7, SDLK_KP_7, kNum, false},
    {"KeypadPeriodWithNumLock", SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, kNum, false},
    {"ShiftKeypadWithoutNumLock", SDL_SCANCODE_KP_7, SDLK_KP_7, kShift, false},
    {"KeypadPlus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, kNone, false},
    {"CtrlKeypadPlus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, kCtrl, true},
    // Ctrl with keys that have no control character.
    {"CtrlSemicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, kCtrl, true},
    {"Ctrl1", SDL_SCANCODE_1, SDLK_1, kCtrl, true},
    {"CtrlTab", SDL_SCANCODE_TAB, SDLK_TAB, kCtrl, true},
    {"CtrlGermanOUmlaut", SDL_SCANCODE_SEMICOLON, 0xF6, kCtrl, true},
    {"CtrlF13", SDL_SCANCODE_F13, SDLK_F13, kCtrl, true},
    // Keys that type: their characters come as text input.
    {"LetterA", SDL_SCANCODE_A, SDLK_a, kNone, false},
    {"ShiftA", SDL_SCANCODE_A, SDLK_a, kShift, false},
    {"CapsLockA", SDL_SCANCODE_A, SDLK_a, KMOD_CAPS, false},
    {"Digit3", SDL_SCANCODE_3, SDLK_3, kNone, false},
    {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, kNone, false},
    {"ShiftSemicolon", SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, kShift, false},
    {"GuiA", SDL_SCANCODE_A, SDLK_a, KMOD_LGUI, false},
    {"AltGrQ", SDL_SCANCODE_Q, SDLK_q, KMOD_MODE, false},
    {"AltGrQWithRightAlt", SDL_SCANCODE_Q, SDLK_q, KMOD_MODE | KMOD_RALT, false},
    {"WindowsAltGrQ", SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT, false},
    {"AltGr2", SDL_SCANCODE_2, SDLK_2, KMOD_MODE, false},
    // Modifiers, locks and keys the PC has not.
    {"LeftShift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, kShift, false},
    {"LeftCtrl", SDL_SCANCODE_LCTRL, SDLK_LCTRL, kCtrl, false},
    {"LeftAlt", SDL_SCANCODE_LALT, SDLK_LALT, kAlt, false},
    {"AltGrKey", SDL_SCANCODE_RALT, SDLK_MODE, KMOD_MODE, false},
    {"CapsLock", SDL_SCANCODE_CAPSLOCK, SDLK_CAPSLOCK, KMOD_CAPS, false},
    {"NumLock", SDL_SCANCODE_NUMLOCKCLEAR, SDLK_NUMLOCKCLEAR, kNum, false},
    {"ScrollLock", SDL_SCANCODE_SCROLLLOCK, SDLK_SCROLLLOCK, kNone, false},
    {"Pause", SDL_SCANCODE_PAUSE, SDLK_PAUSE, kNone, false},
    {"LeftGui", SDL_SCANCODE_LGUI, SDLK_LGUI, KMOD_LGUI, false},
    {"Menu", SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, kNone, false},
    {"F13", SDL_SCANCODE_F13, SDLK_F13, kNone, false},
};
// clang-format on

void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.name; }

class SdlKeysDiscarded : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(SdlKeysDiscarded, GiveNoKeyString) {
  const DiscardCase& c = GetParam();
  const KeyPress press = keyDown(c.scancode, c.sym, c.mod);
  // An empty list passes without entering the loop. Otherwise each stroke has to be one that
  // keyStringFor does not know.
  for (const KeyStroke& stroke : press.strokes) {
    // The pair of zeros is what CtrlPause expects in the other table, so it is ruled out by
    // itself: a break is an effect even where no key string is involved. The extra parentheses
    // keep the macro from splitting its arguments at the comma inside the braces.
    EXPECT_NE(stroke, (KeyStroke{0, 0})) << "a break";
    EXPECT_FALSE(keyStringFor(stroke).has_value()) << describe(press.strokes);
  }
  // Keys with a window action belong in the other table, even though they give no stroke either.
  EXPECT_EQ(press.action, WindowAction::None);
  EXPECT_EQ(press.swallowText, c.swallowText);
}

INSTANTIATE_TEST_SUITE_P(SdlKeys, SdlKeysDiscarded, ::testing::ValuesIn(kDiscardCases),
                         [](const auto& test) { return std::string(test.param.name); });

// What a US layout gives as a key's symbol.
SDL_Keycode usSym(SDL_Scancode sc) {
  // SDL numbers the letters in sequence both as scancodes and as keycodes, so the distance from A
  // carries over: C is two places on and gives SDLK_a + 2, which is SDLK_c.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return SDLK_a + (sc - SDL_SCANCODE_A);
  // The digits 1 to 9 work the same way: position 3 gives SDLK_1 + 2, which is SDLK_3.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return SDLK_1 + (sc - SDL_SCANCODE_1);
  switch (sc) {
    // Zero can't join the range above: its scancode follows that of 9, but its keycode comes
    // before that of 1.
    case SDL_SCANCODE_0: return SDLK_0;
    case SDL_SCANCODE_RETURN: return SDLK_RETURN;
    case SDL_SCANCODE_ESCAPE: return SDLK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return SDLK_BACKSPACE;
    case SDL_SCANCODE_TAB: return SDLK_TAB;
    case SDL_SCANCODE_SPACE: return SDLK_SPACE;
    case SDL_SCANCODE_MINUS: return SDLK_MINUS;
    case SDL_SCANCODE_EQUALS: return SDLK_EQUALS;
    case SDL_SCANCODE_LEFTBRACKET: return SDLK_LEFTBRACKET;
    case SDL_SCANCODE_RIGHTBRACKET: return SDLK_RIGHTBRACKET;
    case SDL_SCANCODE_BACKSLASH: return SDLK_BACKSLASH;
    case SDL_SCANCODE_SEMICOLON: return SDLK_SEMICOLON;
    case SDL_SCANCODE_APOSTROPHE: return SDLK_QUOTE;
    case SDL_SCANCODE_GRAVE: return SDLK_BACKQUOTE;
    case SDL_SCANCODE_COMMA: return SDLK_COMMA;
    case SDL_SCANCODE_PERIOD: return SDLK_PERIOD;
    case SDL_SCANCODE_SLASH: return SDLK_SLASH;
    // Unlike the other editing keys, Delete has an ASCII character, 0x7F, as its SDL keycode, so
    // the default below would give the wrong symbol.
    case SDL_SCANCODE_DELETE: return SDLK_DELETE;
    // SDL builds the keycodes of keys without a character, such as F1 or Home, from the scancode
    // and a marker bit. The same formula gives unassigned scancodes a value, which lets the sweep
    // below pass every number through.
    default: return SDL_SCANCODE_TO_KEYCODE(sc);
  }
}

// Every extended key any key press can give is one the program knows, and
// every key the program knows can be typed: nothing is silently dropped and
// nothing is missing.
TEST(SdlKeysCoverage, ExtendedKeysAreExactlyTheKnownOnes) {
  // Each of these 13 masks is tried with and without NumLock and with two symbols, so every
  // scancode gets 52 calls. The list has to reach each known extended key: without kShift, for
  // example, nothing would give kScanShiftTab and the last comparison would fail.
  const std::vector<uint16_t> mods = {
      kNone,        kShift,     kCtrl,     kAlt,      kCtrl | kShift,         kAlt | kShift,
      kCtrl | kAlt, KMOD_RCTRL, KMOD_RALT, KMOD_MODE, KMOD_LCTRL | KMOD_RALT, KMOD_LGUI,
      KMOD_CAPS};
  // A set, since several presses share one scan code: Home and keypad 7 both give kScanHome. It
  // holds int so that a failure prints numbers rather than characters.
  std::set<int> produced;
  for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) {
    const auto scancode = static_cast<SDL_Scancode>(sc);
    // The second symbol is a Cyrillic letter, put on every position to exercise the choice by
    // position where the symbol is not Latin.
    for (SDL_Keycode sym : {usSym(scancode), SDL_Keycode{0x441}}) {
      for (uint16_t base : mods) {
        for (uint16_t mod : {base, static_cast<uint16_t>(base | kNum)}) {
          // The loop binds to a member of the returned temporary, which keeps the whole KeyPress
          // alive until the loop ends.
          for (const KeyStroke& stroke : keyDown(scancode, sym, mod).strokes) {
            // Strokes with a character are not extended keys, and the pair of zeros is a break.
            // Only a zero character with a scan code is left to compare.
            if (stroke.character != 0 || stroke.scan == 0) continue;
            produced.insert(stroke.scan);
            // Checked here as well as in the final comparison, because only here are the scancode,
            // symbol and modifiers at hand to say which press gave the unknown key.
            EXPECT_TRUE(keyStringFor(stroke).has_value())
                << "scancode " << sc << " sym " << sym << " mod " << mod << " gives "
                << describe({stroke});
          }
        }
      }
    }
  }
  std::set<int> known;
  // Scan code 0 is left out because with a zero character it means a break. The counter is an int,
  // since a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int scan = 1; scan < 256; ++scan)
    if (keyStringFor(ext(static_cast<uint8_t>(scan)))) known.insert(scan);
  // Unknown keys have already failed above, so what this adds is the other direction: a key that
  // keyStringFor knows but no press in the sweep produced.
  EXPECT_EQ(produced, known);
}

struct TextCase {
  const char* name;
  // Raw bytes, including broken sequences. Some literals are split in two because a hex escape
  // takes in every hex digit that follows: written in one piece, \xAD and the letter b would be
  // read as a single escape.
  std::string utf8;
  // Characters from text carry scan code 0, as text does not say which key was pressed. The list
  // is empty where nothing can be typed, which covers tab and delete too: those keys already give
  // their strokes through keyDown, and would count twice if text gave them again.
  std::vector<KeyStroke> strokes;
};

// The bytes C3 A9 decode to 3 * 64 + 41 = 233, which is U+00E9 and has code 0x82 in the code page.
// A valid character without a code there, such as the euro, is dropped and its neighbours stay.
// Broken input loses only the bad bytes: after a lone C3 the bracket is still read. Overlong forms
// must not pass as the character they spell; C0 AF would come out as a slash. ED A0 80 is the
// surrogate U+D800, and F4 90 80 80 is 0x110000, one past the last code point.
const std::vector<TextCase> kTextCases = {
    {"Empty", "", {}},
    {"Ascii", "Hi 3!", chars("Hi 3!")},
    {"Tilde", "~", {ch('~')}},
    {"EAcute", "\xC3\xA9", {key(0x82, 0)}},
    {"UUmlaut", "\xC3\xBC", {key(0x81, 0)}},
    {"Pound", "\xC2\xA3", {key(0x9C, 0)}},
    {"SharpS", "\xC3\x9F", {key(0xE1, 0)}},
    {"LightShade", "\xE2\x96\x91", {key(0xB0, 0)}},
    {"NoBreakSpace", "\xC2\xA0", {key(0xFF, 0)}},
    {"Mixed", "a\xC3\xA9z", {ch('a'), key(0x82, 0), ch('z')}},
    {"Cjk", "\xE4\xB8\xAD", {}},
    {"Emoji", "\xF0\x9F\x98\x80", {}},
    {"EuroIsNotInTheCodePage", "\xE2\x82\xAC", {}},
    {"CjkBetweenLetters",
     "a\xE4\xB8\xAD"
     "b",
     chars("ab")},
    {"ControlCharacter", "\t", {}},
    {"Delete", "\x7F", {}},
    {"TruncatedAtEnd", "a\xC3", chars("a")},
    {"TruncatedBeforeAscii", "\xC3(", chars("(")},
    {"TruncatedThreeByte",
     "\xE2\x96"
     "b",
     chars("b")},
    {"LoneContinuation",
     "\x80"
     "a",
     chars("a")},
    {"OverlongSlash", "\xC0\xAF", {}},
    {"OverlongThreeByte", "\xE0\x80\xAF", {}},
    {"Surrogate", "\xED\xA0\x80", {}},
    {"BeyondUnicode", "\xF4\x90\x80\x80", {}},
    {"InvalidByte",
     "\xFF\xFE"
     "x",
     chars("x")},
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the namespace of
// the type. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SdlKeysText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SdlKeysText, GivesCodePageCharacters) {
  // The whole string goes in at once, so the order of characters is checked along with their
  // codes, as in the Mixed row.
  EXPECT_EQ(describe(textInput(GetParam().utf8)), describe(GetParam().strokes));
}

INSTANTIATE_TEST_SUITE_P(SdlKeys, SdlKeysText, ::testing::ValuesIn(kTextCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every printable character on the screen can be typed back as itself.
TEST(SdlKeysTextInput, TypesEveryPrintableCharacterOfTheCodePage) {
  // The codes below 0x20 are control characters, which text input does not type. An int counter is
  // needed to get past 0xFF and end the loop.
  for (int code = 0x20; code <= 0xFF; ++code) {
    // The delete character is skipped for the same reason: the Delete row expects it to give no
    // stroke.
    if (code == 0x7F) continue;
    const std::string typed = cp437ToUtf8(std::string(1, static_cast<char>(code)));
    // A round trip, for example 0x82 to the bytes C3 A9 and back to 0x82. It holds only while the
    // two conversions agree and no two codes become the same Unicode character, as one of them
    // would then come back as the other.
    EXPECT_EQ(describe(textInput(typed)), describe({key(static_cast<uint8_t>(code), 0)}))
        << "code " << code;
  }
}

}  // namespace
}  // namespace zimbrook
