#include "console/keyboard.h"

#include <array>

#include "machine/machine.h"
#include "machine/scan_codes.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {

// The extended keys the program knows, by scan code.
constexpr std::array<bool, 256> kKnownExtendedKeys = [] {
  std::array<bool, 256> known{};
  auto range = [&](int first, int last) {
    for (int s = first; s <= last; ++s) known[s] = true;
  };
  known[kScanCtrl2] = true;
  known[kScanShiftTab] = true;
  range(kScanQ, kScanP);  // Alt with the letters, row by row
  range(kScanA, kScanL);
  range(kScanZ, kScanM);
  range(kScanF1, kScanF10);
  for (int s : {kScanHome, kScanUp, kScanPgUp, kScanLeft, kScanRight, kScanEnd, kScanDown,
                kScanPgDn, kScanIns, kScanDel})
    known[s] = true;
  range(kScanShiftF1, kScanAltF10);  // Shift, Ctrl and Alt with F1 .. F10
  range(kScanCtrlPrtSc, kScanCtrlHome);
  range(kScanAlt1, kScanAltEquals);
  known[kScanCtrlPgUp] = true;
  range(kScanF11, kScanAltF12);  // F11, F12 and their Shift, Ctrl and Alt forms
  return known;
}();

}  // namespace

std::optional<KeyString> keyStringFor(KeyStroke key) {
  // The grey keys (character 0xE0 with a scan code) give the same strings
  // as their keypad twins; 0xE0 with scan code 0 is the character itself.
  const bool extended = key.character == 0 || (key.character == 0xE0 && key.scan != 0);
  if (!extended) return KeyString(1, static_cast<char>(key.character));
  if (!kKnownExtendedKeys[key.scan]) return std::nullopt;
  return KeyString{'\0', static_cast<char>(key.scan)};
}

TakenKey takeKey() {
  Machine& m = run().machine;
  if (m.inputRedirected) {
    const bool ended = m.input.exhausted();
    if (const auto byte = m.input.tryTake())
      return {TakenKey::Kind::Key, KeyString(1, static_cast<char>(*byte))};
    return {ended ? TakenKey::Kind::InputEnded : TakenKey::Kind::None, {}};
  }
  while (const auto key = m.keys.pop()) {
    if (*key == KeyStroke{0, 0}) {
      m.keys.takeBreak();
      return {TakenKey::Kind::Break, {}};
    }
    if (auto string = keyStringFor(*key)) return {TakenKey::Kind::Key, std::move(*string)};
  }
  return {};
}

TakenKey takeLineKey() {
  Machine& m = run().machine;
  for (;;) {
    TakenKey taken = takeKey();
    switch (taken.kind) {
      case TakenKey::Kind::Key:
        if (m.inputRedirected) {
          bool& afterCarriageReturn = run().keyboard.afterCarriageReturn;
          const char c = taken.key[0];
          const bool secondHalfOfPair = c == '\n' && afterCarriageReturn;
          afterCarriageReturn = c == '\r';
          if (secondHalfOfPair) continue;
          if (c == '\n') taken.key[0] = '\r';
        }
        m.recording->keyTaken(m.video);
        return taken;
      case TakenKey::Kind::Break: m.recording->keyTaken(m.video); return taken;
      case TakenKey::Kind::InputEnded: return taken;
      case TakenKey::Kind::None:
        if (!m.inputRedirected && m.keys.takeBreak()) return {TakenKey::Kind::Break, {}};
        return taken;
    }
  }
}

KeyString pollKey() {
  for (;;) {
    TakenKey taken = takeKey();
    switch (taken.kind) {
      case TakenKey::Kind::Key:
        // A key between two lines parts a carriage return from a line
        // feed: that line feed is a line of its own.
        run().keyboard.afterCarriageReturn = false;
        run().machine.recording->keyTaken(run().machine.video);
        return std::move(taken.key);
      case TakenKey::Kind::Break: continue;  // dropped here, and with it the break
      case TakenKey::Kind::InputEnded: endProgram();
      case TakenKey::Kind::None: return {};
    }
  }
}

int compareStrings(std::string_view a, std::string_view b) {
  // string_view compares through char_traits<char>, which orders bytes as
  // unsigned; a prefix is less than its extensions.
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void assignString(std::string& variable, std::string_view value) { variable.assign(value); }

}  // namespace zimbrook
