/*
 * Turns the browser's key events and text into the PC's keystrokes. A key press goes by two
 * routes: its code gives the physical position and its key the layout's symbol, and pcKeyDown
 * decides from both; only when that yields nothing is the key's own character typed as text. Whole
 * text skips positions and goes through textKeys, with line ends and backspaces made into keys
 * here.
 */
#include "host/web/web_keys.h"

#include <utility>

#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

// The positions of the keys by KeyboardEvent.code; those of the letters,
// digits and keypad digits are read from the name.
constexpr std::pair<std::string_view, KeyPosition> kCodes[] = {
    {"Minus", KeyPosition::Minus},
    {"Equal", KeyPosition::Equals},
    {"BracketLeft", KeyPosition::LeftBracket},
    {"BracketRight", KeyPosition::RightBracket},
    // Browsers name the ISO key left of Enter as the US backslash.
    {"Backslash", KeyPosition::Backslash},
    {"IntlBackslash", KeyPosition::NonUsBackslash},
    {"Semicolon", KeyPosition::Semicolon},
    {"Quote", KeyPosition::Apostrophe},
    {"Backquote", KeyPosition::Grave},
    {"Comma", KeyPosition::Comma},
    {"Period", KeyPosition::Period},
    {"Slash", KeyPosition::Slash},
    {"Space", KeyPosition::Space},
    {"Enter", KeyPosition::Enter},
    {"Escape", KeyPosition::Escape},
    {"Backspace", KeyPosition::Backspace},
    {"Tab", KeyPosition::Tab},
    {"F1", KeyPosition::F1},
    {"F2", KeyPosition::F2},
    {"F3", KeyPosition::F3},
    {"F4", KeyPosition::F4},
    {"F5", KeyPosition::F5},
    {"F6", KeyPosition::F6},
    {"F7", KeyPosition::F7},
    {"F8", KeyPosition::F8},
    {"F9", KeyPosition::F9},
    {"F10", KeyPosition::F10},
    {"F11", KeyPosition::F11},
    {"F12", KeyPosition::F12},
    {"PrintScreen", KeyPosition::PrintScreen},
    {"ScrollLock", KeyPosition::ScrollLock},
    {"Pause", KeyPosition::Pause},
    {"Insert", KeyPosition::Insert},
    {"Delete", KeyPosition::Delete},
    {"Home", KeyPosition::Home},
    {"End", KeyPosition::End},
    {"PageUp", KeyPosition::PageUp},
    {"PageDown", KeyPosition::PageDown},
    {"ArrowUp", KeyPosition::Up},
    {"ArrowDown", KeyPosition::Down},
    {"ArrowLeft", KeyPosition::Left},
    {"ArrowRight", KeyPosition::Right},
    {"NumpadDecimal", KeyPosition::KeypadPeriod},
    {"NumpadEnter", KeyPosition::KeypadEnter},
    {"ShiftLeft", KeyPosition::LeftShift},
    {"ShiftRight", KeyPosition::RightShift},
    {"ControlLeft", KeyPosition::LeftCtrl},
    {"ControlRight", KeyPosition::RightCtrl},
    {"AltLeft", KeyPosition::LeftAlt},
    {"AltRight", KeyPosition::RightAlt},
    {"MetaLeft", KeyPosition::LeftMeta},
    {"MetaRight", KeyPosition::RightMeta},
    {"OSLeft", KeyPosition::LeftMeta},  // older Firefox
    {"OSRight", KeyPosition::RightMeta},
    {"CapsLock", KeyPosition::CapsLock},
    {"NumLock", KeyPosition::NumLock},
};

// Counts on KeyPosition numbering A to Z, Digit0 to Digit9 and Keypad0 to Keypad9 in unbroken
// runs: "KeyC" is A + 2. The length checks let longer names such as "NumpadEnter" through to the
// table.
KeyPosition positionOf(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return static_cast<KeyPosition>(static_cast<int>(KeyPosition::A) + (code[3] - 'A'));
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return static_cast<KeyPosition>(static_cast<int>(KeyPosition::Digit0) + (code[5] - '0'));
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
    return static_cast<KeyPosition>(static_cast<int>(KeyPosition::Keypad0) + (code[6] - '0'));
  for (const auto& [name, position] : kCodes)
    if (name == code) return position;
  // A code the table lacks still goes on to pcKeyDown, and its character can still be typed as
  // text.
  return KeyPosition::Other;
}

// The one printable character that `key` is, if it is one: the others are
// names ("Enter", "Dead", "Unidentified").
char32_t printableCharacter(std::string_view key) {
  char32_t cp = 0;
  // The character has to use up the whole string: "Enter" decodes to E with four bytes left over,
  // so it counts as a name, while a two-byte "é" passes.
  if (key.empty() || decodeUtf8(key, cp) != key.size()) return 0;
  return cp >= 0x20 && cp != 0x7F ? cp : 0;
}

// Goes by key rather than code, because with NumLock off a keypad key can report a name from this
// list: Numpad7 gives "Home".
bool isNavigationName(std::string_view key) {
  constexpr std::string_view kNames[] = {"Home",    "End",       "PageUp",    "PageDown",
                                         "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight",
                                         "Insert",  "Delete",    "Clear"};
  for (std::string_view name : kNames)
    if (name == key) return true;
  return false;
}

LayoutSymbol layoutSymbol(std::string_view key) {
  const char32_t c = printableCharacter(key);
  // latin is true for printable ASCII only: "é" leaves it false and sets no letter.
  LayoutSymbol symbol{.latin = c != 0 && c < 0x80, .navigation = isNavigationName(key)};
  if (c >= 'a' && c <= 'z') symbol.letter = static_cast<char>(c);
  // Capitals fold to lower case, so Shift and CapsLock don't change the letter. It follows the
  // layout, not the position: on a French keyboard "KeyQ" with key "a" gives 'a'.
  if (c >= 'A' && c <= 'Z') symbol.letter = static_cast<char>(c - 'A' + 'a');
  return symbol;
}

}  // namespace

KeyPress webKeyDown(std::string_view code, std::string_view key, uint32_t modifiers) {
  // No strokes come back, so WebHost::keyDown reports the key as not taken and the browser can act
  // on it.
  if (modifiers & kWebMeta) return {};
  // AltGr types characters of the layout; browsers on Windows report it
  // with Ctrl and Alt as well.
  const bool altGraph = (modifiers & kWebAltGraph) != 0;
  // With AltGr down, Ctrl and Alt are both dropped; otherwise a German AltGr+Q would look like
  // Ctrl+Alt+Q, and the text step below would refuse its "@".
  const Held held{.shift = (modifiers & kWebShift) != 0,
                  .ctrl = !altGraph && (modifiers & kWebCtrl) != 0,
                  .alt = !altGraph && (modifiers & kWebAlt) != 0};
  // Has to run before the text step, which fills in only when there is neither a stroke nor a
  // window action; otherwise a key could be typed twice.
  KeyPress press =
      pcKeyDown(positionOf(code), layoutSymbol(key), held, (modifiers & kWebNumLock) != 0);
  // What the window would have as text input: the key's own character.
  if (press.strokes.empty() && press.action == WindowAction::None && !held.ctrl && !held.alt &&
      printableCharacter(key) != 0)
    press.strokes = textKeys(key);
  return press;
}

std::vector<KeyStroke> webText(std::string_view utf8) {
  std::vector<KeyStroke> strokes;
  auto typeText = [&](std::string_view text) {
    const std::vector<KeyStroke> typed = textKeys(text);
    strokes.insert(strokes.end(), typed.begin(), typed.end());
  };
  // Cutting at single bytes can't split a character: UTF-8 uses no byte below 0x80 inside a longer
  // sequence.
  size_t start = 0;  // of the text not yet typed
  for (size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if (c != '\r' && c != '\n' && c != '\b') continue;
    typeText(utf8.substr(start, i - start));
    start = i + 1;
    if (c == '\b') {
      strokes.push_back({8, kScanBackspace});
      continue;
    }
    strokes.push_back({13, kScanEnter});
    // CR LF is one Enter: in "a\r\nb" the CR at 1 types "a" and Enter, then i moves to the LF at 2
    // and start to 3, where "b" begins. A lone CR or LF is an Enter each.
    if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') start = ++i + 1;
  }
  // Types what follows the last control character; start is at most the size, so substr gives an
  // empty view when nothing is left.
  typeText(utf8.substr(start));
  return strokes;
}

}  // namespace zimbrook
