// The terminal's key decoder over any bytes, split anywhere, with time
// passing between the pieces: every key it gives is one the PC keyboard
// has; the same bytes give the same keys however they are split, as long
// as no wait runs out between the pieces; what it holds back stays small;
// and a bracketed paste gives every key of its text, however slowly it
// comes. The same bytes as what a terminal sends while it is asked what it
// shows give the same replies and keys however they are split, and those
// keys are the bytes with only replies taken out.
//
// The input: a count N (the first byte, mod 17), N pieces of two bytes
// (the length of a piece of the terminal's bytes, and the time before it:
// bits 0-6 in half milliseconds, bit 7 set when the host takes what is due
// at its deadline), then the terminal's bytes; what the pieces leave is
// the last piece.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/utf8_character.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_probe.h"
#include "machine/cp437.h"
#include "machine/scan_codes.h"

namespace {

using namespace zimbrook;
using Keys = std::vector<TerminalKey>;

// No key's sequence comes near this; an ESC, a sequence cut at its limit
// and a character begun are what may wait.
constexpr size_t kMostWaiting = 64;
constexpr double kStart = 1000;
constexpr double kLater = 1e6;

// The scan codes of the letters, by the rows of the keyboard.
uint8_t letterScan(char letter) {
  static const std::map<char, uint8_t> scans = [] {
    std::map<char, uint8_t> m;
    const auto row = [&](std::string_view letters, uint8_t first) {
      for (const char c : letters) m[c] = first++;
    };
    row("qwertyuiop", kScanQ);
    row("asdfghjkl", kScanA);
    row("zxcvbnm", kScanZ);
    return m;
  }();
  return scans.at(letter);
}

bool isLetterScan(uint8_t scan) {
  for (char c = 'a'; c <= 'z'; ++c)
    if (letterScan(c) == scan) return true;
  return false;
}

// The keys with character 0, told apart by their scan code.
bool isExtendedScan(uint8_t scan) {
  const auto in = [scan](int first, int last) { return scan >= first && scan <= last; };
  return isLetterScan(scan) || scan == kScanCtrl2 || scan == kScanShiftTab ||
         in(kScanF1, kScanF10) || in(kScanShiftF1, kScanAltF10) || in(kScanF11, kScanAltF12) ||
         scan == kScanHome || scan == kScanUp || scan == kScanPgUp || scan == kScanLeft ||
         scan == kScanRight || scan == kScanEnd || scan == kScanDown || scan == kScanPgDn ||
         scan == kScanIns || scan == kScanDel || in(kScanCtrlPrtSc, kScanCtrlHome) ||
         scan == kScanCtrlPgUp || in(kScanAlt1, kScanAltEquals);
}

// The control characters the keyboard gives with their key's scan code.
bool isControlStroke(KeyStroke s) {
  switch (s.character) {
    case 8: return s.scan == kScanBackspace;
    case 9: return s.scan == kScanTab;
    case 10:
    case 13: return s.scan == kScanEnter;
    case 27: return s.scan == kScanEscape || s.scan == kScanLeftBracket;
    case 28: return s.scan == kScanBackslash;
    case 29: return s.scan == kScanRightBracket;
    case 30: return s.scan == kScan6;
    case 31: return s.scan == kScanMinus;
    case 32: return s.scan == kScanSpace;
    case 127: return s.scan == kScanBackspace;
    default:
      return s.character >= 1 && s.character <= 26 &&
             s.scan == letterScan(char('a' + s.character - 1));
  }
}

// A character typed as text: printable, in the code page.
bool isTextStroke(KeyStroke s) {
  return s.scan == 0 && ((s.character >= 0x20 && s.character < 0x7F) || s.character >= 0x80);
}

bool wellFormed(const TerminalKey& key) {
  if (key.kind == TerminalKey::Kind::Quit) return key.stroke == KeyStroke{} && !key.pasted;
  const KeyStroke s = key.stroke;
  if (key.pasted)
    return isTextStroke(s) || s == KeyStroke{13, kScanEnter} || s == KeyStroke{9, kScanTab};
  if (s.character == 0) return isExtendedScan(s.scan);
  return isTextStroke(s) || isControlStroke(s);
}

void checkKeys(const Keys& keys, const char* run) {
  for (const TerminalKey& key : keys)
    FUZZ_CHECK(wellFormed(key), "%s run: no PC keystroke: kind %d {%d,%d} pasted %d", run,
               static_cast<int>(key.kind), key.stroke.character, key.stroke.scan, key.pasted);
}

void checkSame(const Keys& got, const Keys& want, const char* run) {
  FUZZ_CHECK(got == want, "%s run gives %zu keys, fed whole %zu", run, got.size(), want.size());
}

void checkHeld(const TerminalKeyDecoder& decoder, const char* run) {
  FUZZ_CHECK(decoder.waitingBytes() <= kMostWaiting, "%s run holds %zu bytes", run,
             decoder.waitingBytes());
}

struct Piece {
  size_t length;
  double gap;        // seconds since the piece before
  bool hostExpires;  // the host takes what is due at its deadline in the gap
};

// The printable characters of the code page, by what they look like.
std::optional<uint8_t> typedCode(char32_t cp) {
  static const std::map<char32_t, uint8_t> codes = [] {
    std::map<char32_t, uint8_t> m;
    for (int code = 0x20; code <= 0xFF; ++code)
      if (code != 0x7F) m[cp437ToUnicode(static_cast<uint8_t>(code))] = static_cast<uint8_t>(code);
    return m;
  }();
  const auto it = codes.find(cp);
  if (it == codes.end()) return std::nullopt;
  return it->second;
}

// The keys a paste of `text` (no ESC in it) gives: its characters of the
// code page, Enter for each line break (CR, LF or both) and Tab.
Keys pastedKeys(std::string_view text) {
  Keys keys;
  const auto give = [&](KeyStroke s) { keys.push_back({TerminalKey::Kind::Stroke, s, true}); };
  bool afterCarriageReturn = false;
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t n = utf8Character(text, cp);
    text.remove_prefix(n == 0 ? 1 : n);
    const bool lineFeedAfterReturn = n == 1 && cp == '\n' && afterCarriageReturn;
    afterCarriageReturn = n == 1 && cp == '\r';
    if (n == 0 || lineFeedAfterReturn) continue;
    if (cp == '\r' || cp == '\n') {
      give({13, kScanEnter});
    } else if (cp == '\t') {
      give({9, kScanTab});
    } else if (const auto code = typedCode(cp)) {
      give({*code, 0});
    }
  }
  return keys;
}

// The bytes fed in the pieces, all at one moment: no wait runs out.
Keys decodeAtOnce(std::string_view bytes, const std::vector<Piece>& pieces) {
  TerminalKeyDecoder decoder;
  Keys out;
  size_t at = 0;
  for (const Piece& piece : pieces) {
    decoder.feed(bytes.substr(at, piece.length), kStart, out);
    at += piece.length;
    checkHeld(decoder, "split");
  }
  decoder.expire(kLater, out);
  checkHeld(decoder, "split");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t count = std::min<size_t>(data[0] % 17, (size - 1) / 2);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1 + 2 * count,
                               size - 1 - 2 * count);
  std::vector<Piece> pieces;
  size_t left = bytes.size();
  for (size_t j = 0; j < count; ++j) {
    const uint8_t length = data[1 + 2 * j], time = data[2 + 2 * j];
    const size_t taken = std::min<size_t>(length, left);
    left -= taken;
    pieces.push_back({taken, (time & 0x7F) * 0.0005, (time & 0x80) != 0});
  }
  pieces.push_back({left, 0, false});

  // Fed whole, then whatever waits taken as it stands.
  Keys whole;
  {
    TerminalKeyDecoder decoder;
    decoder.feed(bytes, kStart, whole);
    checkHeld(decoder, "whole");
    decoder.expire(kLater, whole);
    FUZZ_CHECK(!decoder.deadline(), "a deadline remains once it was met");
  }
  checkKeys(whole, "whole");

  checkSame(decodeAtOnce(bytes, pieces), whole, "split");

  {
    TerminalReplies once, split;
    once.feed(bytes);
    once.finish();
    size_t at = 0;
    for (const Piece& piece : pieces) {
      split.feed(bytes.substr(at, piece.length));
      at += piece.length;
    }
    split.finish();
    FUZZ_CHECK(once.report() == split.report(), "the replies differ when split");
    FUZZ_CHECK(once.keys() == split.keys(), "%zu keys whole, %zu split", once.keys().size(),
               split.keys().size());
    size_t kept = 0;
    for (const char c : bytes)
      if (kept < once.keys().size() && once.keys()[kept] == c) ++kept;
    FUZZ_CHECK(kept == once.keys().size(), "keys that are not the terminal's bytes");
  }

  // In pieces over time. The host that takes what is due at each deadline
  // and the one that only feeds bytes get the same keys; with no deadline
  // passed between the pieces, the same as fed whole.
  {
    TerminalKeyDecoder prompt, lazy;
    Keys fromPrompt, fromLazy;
    bool timedOut = false;
    double now = kStart;
    size_t at = 0;
    for (const Piece& piece : pieces) {
      now += piece.gap;
      if (const auto due = prompt.deadline(); due && now >= *due) {
        timedOut = true;
        if (piece.hostExpires) {
          prompt.expire(*due, fromPrompt);
          FUZZ_CHECK(!prompt.deadline(), "a deadline remains once it was met");
        }
      }
      const std::string_view bytesNow = bytes.substr(at, piece.length);
      at += piece.length;
      prompt.feed(bytesNow, now, fromPrompt);
      lazy.feed(bytesNow, now, fromLazy);
      if (const auto due = prompt.deadline())
        FUZZ_CHECK(*due > now, "a deadline of %.6f already past at %.6f", *due, now);
      checkHeld(prompt, "timed");
    }
    prompt.expire(now + 1, fromPrompt);
    lazy.expire(now + 1, fromLazy);
    checkKeys(fromPrompt, "timed");
    FUZZ_CHECK(fromPrompt == fromLazy, "%zu keys taken at deadlines, %zu taken late",
               fromPrompt.size(), fromLazy.size());
    if (!timedOut) checkSame(fromPrompt, whole, "timed");
  }

  // The same bytes as the text of a bracketed paste (without ESC, which a
  // terminal does not paste), in the same pieces far apart: every key of
  // it comes, pasted, and the key after the paste is typed.
  {
    std::string text;
    for (const char c : bytes)
      if (c != '\x1b') text += c;
    Keys expected = pastedKeys(text);
    expected.push_back({TerminalKey::Kind::Stroke, {'x', 0}, false});
    const std::string stream = text + "\x1b[201~x";

    TerminalKeyDecoder decoder;
    Keys out;
    double now = kStart;
    decoder.feed("\x1b[200~", now, out);
    size_t at = 0;
    for (size_t j = 0; j <= pieces.size(); ++j) {
      const bool last = j == pieces.size();
      const size_t length =
          last ? stream.size() - at : std::min(pieces[j].length, stream.size() - at);
      now += last ? 1 : pieces[j].gap * 1000;
      if (const auto due = decoder.deadline()) decoder.expire(*due, out);
      decoder.feed(std::string_view(stream).substr(at, length), now, out);
      at += length;
      FUZZ_CHECK(!decoder.deadline(), "a paste waits with a deadline");
      checkHeld(decoder, "paste");
    }
    decoder.expire(now + 1, out);
    checkKeys(out, "paste");
    FUZZ_CHECK(out == expected, "a paste of %zu bytes gives %zu keys, not %zu", text.size(),
               out.size(), expected.size());
  }
  return 0;
}
