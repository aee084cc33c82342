#include "host/terminal/terminal_keys.h"

#include <algorithm>
#include <array>

#include "host/pc_keys.h"
#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace zimbrook {

namespace {

constexpr char kEsc = '\x1b';
// No key's sequence is anywhere near this long; a longer one is garbage
// (or a report nobody asked for) and is skipped rather than kept.
constexpr size_t kMaxSequence = 32;
// Nor is a terminal's reply to a question.
constexpr size_t kMaxReply = 64;

enum class SequenceKind : uint8_t {
  AltChar,        // ESC and one byte: Alt with that key
  Csi,            // ESC [ parameters final
  Ss3,            // ESC O parameters final
  LinuxFunction,  // ESC [ [ letter: the Linux console's F1..F5
  Dropped,        // whole, but means nothing here (a mouse report, ESC before a bad byte)
  Overflow,       // too long: the rest of it is skipped as it comes
};

struct Sequence {
  SequenceKind kind = SequenceKind::Dropped;
  std::string_view body;  // the parameter and intermediate bytes of CSI and SS3
  char final = 0;
  bool alt = false;  // an ESC came before the sequence
};

bool isFinalByte(uint8_t c) { return c >= 0x40 && c <= 0x7E; }
bool isParameterByte(uint8_t c) { return c >= 0x30 && c <= 0x3F; }
bool isIntermediateByte(uint8_t c) { return c >= 0x20 && c <= 0x2F; }

// The parameters and final byte of a CSI or SS3 sequence from `start`.
size_t scanBody(std::string_view s, size_t start, SequenceKind kind, Sequence& seq) {
  const bool csi = kind == SequenceKind::Csi;
  for (size_t i = start; i < s.size(); ++i) {
    if (i >= kMaxSequence) {
      seq.kind = SequenceKind::Overflow;
      return i;
    }
    const auto c = static_cast<uint8_t>(s[i]);
    // rxvt ends its Shift forms ("CSI n $") with '$', which is otherwise
    // an intermediate byte, as in the reports "CSI ? n ; m $ y".
    const bool rxvtShift =
        csi && c == '$' && i > start &&
        s.substr(start, i - start).find_first_not_of("0123456789") == std::string_view::npos;
    if (isFinalByte(c) || rxvtShift) {
      seq.kind = kind;
      seq.body = s.substr(start, i - start);
      seq.final = static_cast<char>(c);
      return i + 1;
    }
    if (isParameterByte(c) || (csi && isIntermediateByte(c))) continue;
    // A byte no sequence goes on with (a control byte, another ESC): what
    // came before it is dropped and the byte is decoded on its own. Right
    // after the introducer, the ESC was Alt with '[' or 'O'.
    if (i == start) {
      seq.kind = SequenceKind::AltChar;
      seq.final = s[1];
      return 2;
    }
    seq.kind = SequenceKind::Dropped;
    return i;
  }
  return 0;
}

// The character at the start of `s`, in `charset` (none: UTF-8).
size_t decodeCharacter(const TerminalCharset* charset, std::string_view s, char32_t& cp,
                       bool* complete) {
  return charset ? charset->decode(s, cp, complete) : decodeUtf8(s, cp, complete);
}

// The escape sequence at the start of `s` (s[0] is ESC), its text in
// `charset`; 0 when it is not yet whole.
size_t scanEscape(std::string_view s, Sequence& seq, const TerminalCharset* charset) {
  if (s.size() < 2) return 0;
  const auto c = static_cast<uint8_t>(s[1]);
  if (c == '[') {
    if (s.size() < 3) return 0;
    if (s[2] == '[') {
      if (s.size() < 4) return 0;
      seq.kind = SequenceKind::LinuxFunction;
      seq.final = s[3];
      return 4;
    }
    // An X10 mouse report: three raw bytes follow the M.
    if (s[2] == 'M') {
      if (s.size() < 6) return 0;
      seq.kind = SequenceKind::Dropped;
      return 6;
    }
    return scanBody(s, 2, SequenceKind::Csi, seq);
  }
  if (c == 'O') return scanBody(s, 2, SequenceKind::Ss3, seq);
  if (c == '_') {
    // ESC _ G begins the kitty graphics reply to the question asked at
    // start, come too late to be read as one: it is dropped whole, up to
    // its string terminator. ESC _ before anything else is Alt+_.
    if (s.size() < 3) return 0;
    if (s[2] == 'G') {
      // Only what ends within the limit is a reply; past it, the three
      // bytes that began it go, and the rest is read as it comes.
      seq.kind = SequenceKind::Dropped;
      const size_t end = s.substr(0, kMaxReply).find("\x1b\\", 3);
      if (end != std::string_view::npos) return end + 2;
      return s.size() >= kMaxReply ? 3 : 0;
    }
  }
  if (c == static_cast<uint8_t>(kEsc)) {
    // ESC before a sequence is Alt with its key (rxvt's Alt+arrows);
    // before anything else it is Alt+Escape, which is no key.
    if (s.size() < 3) return 0;
    if (s[2] != '[' && s[2] != 'O') {
      seq.kind = SequenceKind::Dropped;
      return 2;
    }
    const size_t n = scanEscape(s.substr(1), seq, charset);
    if (n == 0) return 0;
    if (seq.kind == SequenceKind::AltChar) seq.kind = SequenceKind::Dropped;
    seq.alt = true;
    return n + 1;
  }
  if (c >= 0x80) {
    // Alt with a character beyond ASCII gives nothing; it goes whole.
    char32_t cp = 0;
    bool complete = true;
    const size_t n = decodeCharacter(charset, s.substr(1), cp, &complete);
    if (n == 0 && !complete) return 0;
    seq.kind = SequenceKind::Dropped;
    return 1 + std::max<size_t>(n, 1);
  }
  seq.kind = SequenceKind::AltChar;
  seq.final = s[1];
  return 2;
}

// The numbers of a sequence's parameters (an empty one is 0); nothing when
// it holds anything but digits and ';'.
std::optional<std::vector<int>> parameters(std::string_view body) {
  std::vector<int> numbers;
  if (body.empty()) return numbers;
  numbers.push_back(0);
  for (const char c : body) {
    if (c == ';') {
      numbers.push_back(0);
    } else if (c >= '0' && c <= '9') {
      numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 100000);
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// xterm's modifier parameter: one more than a mask of Shift 1, Alt 2,
// Ctrl 4 and Meta 8, which counts as Alt.
Held modifierParameter(int m) {
  const int bits = m > 1 ? m - 1 : 0;
  return {.shift = (bits & 1) != 0, .ctrl = (bits & 4) != 0, .alt = (bits & 10) != 0};
}

Held operator|(const Held& a, const Held& b) {
  return {.shift = a.shift || b.shift, .ctrl = a.ctrl || b.ctrl, .alt = a.alt || b.alt};
}

// The cursor key of xterm's letters (A-D, H, F) and rxvt's a-d.
uint8_t cursorLetter(char c) {
  switch (c) {
    case 'A':
    case 'a': return kScanUp;
    case 'B':
    case 'b': return kScanDown;
    case 'C':
    case 'c': return kScanRight;
    case 'D':
    case 'd': return kScanLeft;
    case 'H': return kScanHome;
    case 'F': return kScanEnd;
    default: return 0;
  }
}

std::optional<KeyStroke> enterKey(const Held& held) {
  if (held.alt) return std::nullopt;  // the window's full screen switch
  return KeyStroke{static_cast<uint8_t>(held.ctrl ? 10 : 13), kScanEnter};
}

// The keys of the "CSI n ~" forms: a cursor key, or a function key by
// index. rxvt numbers Shift+F3..F10 on from F12 (its Shift+F1 and F2 are
// the F11 and F12 codes, which are kept as F11 and F12).
struct NumberedKey {
  int number;
  uint8_t cursor;  // 0 for a function key
  int function;
  bool shift;
};

constexpr std::array<NumberedKey, 28> kNumberedKeys = {{
    {1, kScanHome, 0, false}, {2, kScanIns, 0, false},  {3, kScanDel, 0, false},
    {4, kScanEnd, 0, false},  {5, kScanPgUp, 0, false}, {6, kScanPgDn, 0, false},
    {7, kScanHome, 0, false}, {8, kScanEnd, 0, false},  {11, 0, 0, false},
    {12, 0, 1, false},        {13, 0, 2, false},        {14, 0, 3, false},
    {15, 0, 4, false},        {17, 0, 5, false},        {18, 0, 6, false},
    {19, 0, 7, false},        {20, 0, 8, false},        {21, 0, 9, false},
    {23, 0, 10, false},       {24, 0, 11, false},       {25, 0, 2, true},
    {26, 0, 3, true},         {28, 0, 4, true},         {29, 0, 5, true},
    {31, 0, 6, true},         {32, 0, 7, true},         {33, 0, 8, true},
    {34, 0, 9, true},
}};

std::optional<KeyStroke> numberedKey(int number, Held held) {
  const auto key = std::find_if(kNumberedKeys.begin(), kNumberedKeys.end(),
                                [&](const NumberedKey& k) { return k.number == number; });
  if (key == kNumberedKeys.end()) return std::nullopt;
  held.shift = held.shift || key->shift;
  if (key->cursor) return cursorKey(key->cursor, held);
  return functionKey(key->function, held);
}

std::optional<KeyStroke> csiKey(std::string_view body, char final, Held held) {
  const auto numbers = parameters(body);
  if (!numbers) return std::nullopt;
  const size_t count = numbers->size();
  const auto number = [&](size_t k) { return k < count ? (*numbers)[k] : 0; };
  // xterm's keys without a number of their own come bare or as "1;m".
  const bool bare = count == 0 || (count == 2 && number(0) <= 1);
  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      if (!bare) return std::nullopt;
      return cursorKey(cursorLetter(final), held | modifierParameter(number(1)));
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      if (!bare) return std::nullopt;
      return functionKey(final - 'P', held | modifierParameter(number(1)));
    case 'Z':
      if (!bare) return std::nullopt;
      held = held | modifierParameter(number(1));
      if (held.alt || held.ctrl) return std::nullopt;  // as Alt+Tab and Ctrl+Tab
      return KeyStroke{0, kScanShiftTab};
    case 'a':
    case 'b':
    case 'c':
    case 'd':  // rxvt's Shift+arrows
      if (count != 0) return std::nullopt;
      return cursorKey(cursorLetter(final), held | Held{.shift = true});
    case '~':
      if (count == 0 || count > 2) return std::nullopt;
      return numberedKey(number(0), held | modifierParameter(number(1)));
    // rxvt marks Shift, Ctrl and both by the final byte.
    case '$':
      if (count != 1) return std::nullopt;
      return numberedKey(number(0), held | Held{.shift = true});
    case '^':
      if (count != 1) return std::nullopt;
      return numberedKey(number(0), held | Held{.ctrl = true});
    case '@':
      if (count != 1) return std::nullopt;
      return numberedKey(number(0), held | Held{.shift = true, .ctrl = true});
    default: return std::nullopt;
  }
}

std::optional<KeyStroke> ss3Key(std::string_view body, char final, Held held) {
  const auto numbers = parameters(body);
  if (!numbers || numbers->size() > 2) return std::nullopt;
  // Old xterms put the modifier alone ("ESC O 2 P"), newer ones after a 1.
  if (!numbers->empty()) held = held | modifierParameter(numbers->back());
  if (final >= 'P' && final <= 'S') return functionKey(final - 'P', held);
  if (const uint8_t cursor = cursorLetter(final); cursor && final < 'a')
    return cursorKey(cursor, held);
  if (final >= 'a' && final <= 'd')  // rxvt's Ctrl+arrows
    return cursorKey(cursorLetter(final), held | Held{.ctrl = true});
  if (final == 'M') return enterKey(held);
  // The keypad in application mode: * + , - . / and the digits, and '='.
  constexpr std::string_view kKeypad = "*+,-./0123456789";
  char typed = 0;
  if (final >= 'j' && final <= 'y') typed = kKeypad[static_cast<size_t>(final - 'j')];
  if (final == 'X') typed = '=';
  if (!typed || held.ctrl || held.alt) return std::nullopt;
  return KeyStroke{static_cast<uint8_t>(typed), 0};
}

// The byte a control key sends, without Alt.
std::optional<KeyStroke> controlKey(uint8_t b) {
  switch (b) {
    case '\r': return KeyStroke{13, kScanEnter};
    case '\n': return KeyStroke{10, kScanEnter};  // as Ctrl+Enter
    case '\t': return KeyStroke{9, kScanTab};
    case 0x08:
    case 0x7F: return KeyStroke{8, kScanBackspace};
    default: return controlCharacterKey(b);
  }
}

// ESC and one more byte: Alt with the key that sends it. Alt wins over
// Ctrl as in the window, so Alt+Ctrl+A is Alt+A; Alt with Enter, Tab,
// Backspace or a key that has no Alt keystroke gives nothing.
std::optional<KeyStroke> altByteKey(uint8_t b) {
  switch (b) {
    case '\r':
    case '\n':
    case '\t':
    case 0x08:
    case 0x7F: return std::nullopt;
    default: break;
  }
  if (b < 0x20) return altKey(controlCharacterKey(b).scan);
  return altKey(usKeyScan(static_cast<char>(b)));
}

void push(std::vector<TerminalKey>& out, const std::optional<KeyStroke>& stroke,
          bool pasted = false) {
  if (stroke) out.push_back({TerminalKey::Kind::Stroke, *stroke, pasted});
}

void pushQuit(std::vector<TerminalKey>& out) {
  out.push_back({TerminalKey::Kind::Quit, {}, false});
}

// A character of text in `charset` (none: UTF-8): 0 while it is not yet
// whole, and a bad byte is taken (and dropped) alone.
size_t decodeText(std::string_view s, std::vector<TerminalKey>& out, bool pasted,
                  const TerminalCharset* charset) {
  char32_t cp = 0;
  bool complete = true;
  const size_t n = decodeCharacter(charset, s, cp, &complete);
  if (n == 0) return complete ? 1 : 0;
  std::string utf8;
  appendUtf8(utf8, cp);
  for (const KeyStroke& stroke : textKeys(utf8)) push(out, stroke, pasted);
  return n;
}

bool isPasteMarker(const Sequence& seq, std::string_view number) {
  return seq.kind == SequenceKind::Csi && seq.final == '~' && seq.body == number;
}

}  // namespace

void TerminalKeyDecoder::feed(std::string_view bytes, double now, std::vector<TerminalKey>& out) {
  // What waited past its time is taken as it stands before the new bytes,
  // even if the host has not yet asked.
  if (const auto due = deadline(); due && now >= *due) expire(now, out);

  // Whether what waits at the end is still what waited before: then it
  // keeps the time it began.
  bool sameWait = waiting();
  std::string joined;
  std::string_view s = bytes;
  if (!pending_.empty()) {
    joined.reserve(pending_.size() + bytes.size());
    joined = pending_;
    joined.append(bytes);
    pending_.clear();
    s = joined;
  }
  size_t i = 0;
  while (i < s.size()) {
    if (discarding_) {
      const auto c = static_cast<uint8_t>(s[i]);
      if (isParameterByte(c) || isIntermediateByte(c)) {
        ++i;
        continue;
      }
      discarding_ = false;
      sameWait = false;
      if (isFinalByte(c)) ++i;
      continue;
    }
    const std::string_view rest = s.substr(i);
    const size_t used = inPaste_ ? decodePasted(rest, out) : decodeKey(rest, out);
    if (used == 0) {
      pending_.assign(rest);
      break;
    }
    sameWait = false;
    i += used;
  }
  if (waiting() && !sameWait) pendingSince_ = now;
}

std::optional<double> TerminalKeyDecoder::deadline() const {
  // A paste always comes with its end marker, however slowly: nothing in
  // it times out, and an ESC in it is never the Escape key.
  if (inPaste_ || !waiting()) return std::nullopt;
  return pendingSince_ + kEscapeTimeout;
}

void TerminalKeyDecoder::expire(double now, std::vector<TerminalKey>& out) {
  const auto due = deadline();
  // A little slack, for a caller that added the timeout itself.
  if (!due || now + 1e-9 < *due) return;
  discarding_ = false;
  if (pending_.size() == 1 && pending_[0] == kEsc) {
    push(out, KeyStroke{27, kScanEscape});
  } else if (pending_ == "\x1bO") {
    // Alt+Shift+O, which begins an SS3 sequence that never came.
    push(out, altKey(kScanO));
  } else if (pending_ == "\x1b_") {
    // Alt+_, which might have begun a reply.
    push(out, altByteKey('_'));
  }
  // Anything else (a sequence or character begun) is dropped.
  pending_.clear();
}

size_t TerminalKeyDecoder::decodeKey(std::string_view bytes, std::vector<TerminalKey>& out) {
  const auto b = static_cast<uint8_t>(bytes[0]);
  if (b == static_cast<uint8_t>(kEsc)) return decodeEscape(bytes, out);
  if (b == 0x1C) {
    pushQuit(out);
    return 1;
  }
  if (b < 0x20 || b == 0x7F) {
    push(out, controlKey(b));
    return 1;
  }
  return decodeText(bytes, out, false, charset_.get());
}

size_t TerminalKeyDecoder::decodeEscape(std::string_view bytes, std::vector<TerminalKey>& out) {
  Sequence seq;
  const size_t n = scanEscape(bytes, seq, charset_.get());
  if (n == 0) return 0;
  const Held held{.alt = seq.alt};
  switch (seq.kind) {
    case SequenceKind::AltChar: {
      const auto b = static_cast<uint8_t>(seq.final);
      if (b == 0x1C) {
        pushQuit(out);  // Ctrl+\ ends the run whatever else is held
      } else {
        push(out, altByteKey(b));
      }
      break;
    }
    case SequenceKind::Csi:
      // A paste is never a key, even with an ESC just before it.
      if (isPasteMarker(seq, "200")) {
        inPaste_ = true;
        pasteCarriageReturn_ = false;
      } else {
        push(out, csiKey(seq.body, seq.final, held));
      }
      break;
    case SequenceKind::Ss3: push(out, ss3Key(seq.body, seq.final, held)); break;
    case SequenceKind::LinuxFunction:
      if (seq.final >= 'A' && seq.final <= 'E') push(out, functionKey(seq.final - 'A', held));
      break;
    case SequenceKind::Overflow: discarding_ = true; break;
    case SequenceKind::Dropped: break;
  }
  return n;
}

size_t TerminalKeyDecoder::decodePasted(std::string_view bytes, std::vector<TerminalKey>& out) {
  const auto b = static_cast<uint8_t>(bytes[0]);
  const bool afterCarriageReturn = pasteCarriageReturn_;
  pasteCarriageReturn_ = false;
  size_t used = 1;
  if (b == static_cast<uint8_t>(kEsc)) {
    // Escape sequences in the text are dropped whole, watching for the end
    // marker; an ESC before anything else is dropped alone, so that what
    // follows it (a line break) still counts.
    Sequence seq;
    if (bytes.size() < 2) {
      used = 0;
    } else if (bytes[1] == '[' || bytes[1] == 'O') {
      used = scanEscape(bytes, seq, charset_.get());
      if (used > 0 && isPasteMarker(seq, "201")) inPaste_ = false;
      if (used > 0 && seq.kind == SequenceKind::Overflow) discarding_ = true;
    }
  } else if (b == '\r') {
    push(out, KeyStroke{13, kScanEnter}, true);
    pasteCarriageReturn_ = true;
  } else if (b == '\n') {
    if (!afterCarriageReturn) push(out, KeyStroke{13, kScanEnter}, true);
  } else if (b == '\t') {
    push(out, KeyStroke{9, kScanTab}, true);
  } else if (b >= 0x20 && b != 0x7F) {
    used = decodeText(bytes, out, true, charset_.get());
  }
  // Other control bytes are dropped.
  if (used == 0) pasteCarriageReturn_ = afterCarriageReturn;  // decoded again with more bytes
  return used;
}

}  // namespace zimbrook
