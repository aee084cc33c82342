// The line editor: keys typed into readLine, one line after another, from
// the keyboard (extended and grey keys, keys the program discards, Ctrl+C,
// Ctrl+Break, keys typed into a full queue) or from redirected standard
// input, until the keys run out. Whatever the keys:
// - every key typed is read once, in order, and a line ends only at Enter;
// - the value is at most 255 characters, and a line of plain characters
//   gives what the line's rules make of its first 255, or is asked for
//   again;
// - the printing position and the cursor stay on the 80x25 screen, and the
//   screen shows the text screen's characters and nothing else: no cell
//   left with a cursor drawn in it, nothing drawn outside the grid;
// - the key queue holds exactly its 15 keys, and is empty after a break;
// - the run ends only as the program ends it: a break with "*Break*", the
//   end of redirected input with "Input past end of file", or the quit
//   the harness asks for once the keys have run out.
//
// Input: a byte of flags (bit 0: the 640x350 display; bit 1: redirected
// input; bit 2: the function-key line shown; bits 3, 4: showQuestionMark,
// stayOnRow), the start row and column, the prompt's length (0-63) and
// the prompt, then the keys. Redirected, the keys are the input's bytes.
// From the keyboard, 0 and a scan code is an extended key (0 0 is
// Ctrl+Break, 0 255 an "x" typed whether or not the queue has room), 0xE0
// and a scan code a grey key (0xE0 0 the character 224), and any other byte
// is that character.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/keyboard.h"
#include "console/line_input.h"
#include "console/text_screen.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_machine.h"
#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace {

using namespace zimbrook;

constexpr size_t kMaxInput = 4096;
// Each key on the 640x350 display draws up to a whole line of glyphs.
constexpr size_t kMaxGraphicsKeys = 600;
// Whole-screen comparisons an input may make on the 640x350 display,
// beside the one at the end.
constexpr int kGraphicsChecks = 12;
constexpr uint8_t kEnter = 13, kCtrlC = 3;
constexpr KeyStroke kCtrlBreak{0, 0};
constexpr size_t kLongestDiscardedRun = 7;

// A key as the editor gets it.
struct Key {
  enum class Kind : uint8_t { Character, Extended, Break };
  Kind kind;
  uint8_t code;  // the character, or an extended key's scan code
};

// A usable keystroke from the keyboard as a key: Ctrl+Break, an extended
// key (character 0, or 0xE0 with a scan code: the grey keys) or a character.
Key keyOf(KeyStroke k) {
  if (k == kCtrlBreak) return {Key::Kind::Break, 0};
  if (k.character == 0 || (k.character == 0xE0 && k.scan != 0))
    return {Key::Kind::Extended, k.scan};
  return {Key::Kind::Character, k.character};
}

bool isCharacter(Key k, uint8_t c) { return k.kind == Key::Kind::Character && k.code == c; }
bool isBreak(Key k) { return k.kind == Key::Kind::Break || isCharacter(k, kCtrlC); }
bool isEnter(Key k) { return isCharacter(k, kEnter); }
bool isPlain(Key k) { return k.kind == Key::Kind::Character && k.code >= 32; }

// Keys from the keyboard in the order typed. A chunk is the keys the
// editor takes in one step: the discarded keys before one it can use.
// Each chunk goes into the queue whole or not yet, so the queue never
// runs dry of usable keys while there are more to type.
struct Chunk {
  std::vector<KeyStroke> keys;
  bool regardless = false;  // typed at once, room or not
};

std::deque<Chunk> chunksOf(std::string_view bytes) {
  std::deque<Chunk> chunks;
  Chunk current;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    KeyStroke k{b, 0};
    bool regardless = false;
    if ((b == 0 || b == 0xE0) && i + 1 < bytes.size()) {
      k.scan = static_cast<uint8_t>(bytes[++i]);
      if (b == 0 && k.scan == 0xFF) {
        k = {'x', 0};
        regardless = true;
      }
    }
    regardless = regardless || k == kCtrlBreak;  // the break key's interrupt comes at once
    if (!keyStringFor(k) && k != kCtrlBreak) {
      if (current.keys.size() < kLongestDiscardedRun) current.keys.push_back(k);
      continue;
    }
    current.keys.push_back(k);
    current.regardless = regardless;
    chunks.push_back(std::move(current));
    current = {};
  }
  if (!current.keys.empty()) chunks.push_back(std::move(current));
  return chunks;
}

// Redirected input as the editor must take it: CR, LF and CR LF each one
// Enter; a line feed right after a carriage return is no key at all, even
// when a line ended between them.
std::vector<Key> redirectedKeys(std::string_view bytes) {
  std::vector<Key> keys;
  bool afterCarriageReturn = false;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (!(b == '\n' && afterCarriageReturn))
      keys.push_back({Key::Kind::Character, b == '\n' ? kEnter : b});
    afterCarriageReturn = b == '\r';
  }
  return keys;
}

// The harness's own comparisons are no coverage for the fuzzer to follow.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define NOT_COVERED
#endif

VideoState screen;

// Compares the screen with the text screen's characters. On the 640x350
// display each cell holds its glyph in the foreground on attribute 0; the
// cursor, when allowed, may be drawn over one cell by exclusive-or (the
// whole cell, or the lower-half block in insert mode).
NOT_COVERED void checkScreen(bool cursorAllowed) {
  const TextScreen& s = run().textScreen;
  FUZZ_CHECK(s.columns == 80 && s.rows == 25, "a %ux%u grid", s.columns, s.rows);
  run().machine.video.copyStateFromWriter(screen);
  if (screen.mode != VideoMode::Ega640x350) {
    for (int r = 1; r <= 25; ++r) {
      const std::string text = s.rowText(r);
      for (int c = 1; c <= 80; ++c) {
        const uint8_t shows = screen.text[((r - 1) * 80 + c - 1) * 2];
        FUZZ_CHECK(shows == static_cast<uint8_t>(text[c - 1]),
                   "row %d column %d shows %u, the grid holds %u", r, c, shows,
                   static_cast<uint8_t>(text[c - 1]));
      }
    }
    return;
  }
  const uint8_t ink = run().graphicsScreen.foreground;
  const auto& lowerHalf = kFont8x14[0xDC];
  int cursors = 0;
  for (int r = 1; r <= 25; ++r) {
    const std::string text = s.rowText(r);
    for (int c = 1; c <= 80; ++c) {
      const auto& glyph = kFont8x14[static_cast<uint8_t>(text[c - 1])];
      bool whole = true, half = true, clean = true;
      for (int line = 0; line < kGlyphHeight; ++line) {
        const int y = (r - 1) * kGlyphHeight + line;
        const uint8_t* pixels = &screen.pixels[y * VideoMemory::kWidth + (c - 1) * kGlyphWidth];
        uint8_t bits = 0;
        for (int b = 0; b < kGlyphWidth; ++b) {
          FUZZ_CHECK(pixels[b] == 0 || pixels[b] == ink, "pixel %d,%d holds %u",
                     (c - 1) * kGlyphWidth + b, y, pixels[b]);
          if (pixels[b] == ink && ink != 0) bits |= static_cast<uint8_t>(0x80 >> b);
        }
        const uint8_t diff = bits ^ glyph[line];
        clean = clean && diff == 0;
        whole = whole && diff == 0xFF;
        half = half && diff == lowerHalf[line];
      }
      if (clean) continue;
      FUZZ_CHECK(cursorAllowed && (whole || half), "row %d column %d does not show its glyph", r,
                 c);
      ++cursors;
    }
  }
  FUZZ_CHECK(cursors <= 1, "%d cursors drawn", cursors);
}

void checkPosition() {
  const TextScreen& s = run().textScreen;
  FUZZ_CHECK(s.row >= 1 && s.row <= 25 && s.column >= 1 && s.column <= 81,
             "printing position row %u column %u", s.row, s.column);
  FUZZ_CHECK(s.windowTop == 1 && s.windowBottom == 24, "window rows %u to %u", s.windowTop,
             s.windowBottom);
  const VideoMemory::Cursor cursor = run().machine.video.cursor();
  FUZZ_CHECK(cursor.row < 25 && cursor.column < 80, "the cursor at row %u column %u", cursor.row,
             cursor.column);
}

// Follows the run: types keys as the editor takes them, and checks each
// step.
class Session final : public RunRecording {
 public:
  bool graphics = false;
  bool redirected = false;
  std::deque<Chunk> toType;  // keys not yet typed
  std::deque<Chunk> queued;  // keys in the queue, as chunks
  std::vector<Key> typed;    // every usable key that reached the queue, in order
  std::vector<Key> taken;    // every key the editor took, in order
  bool breakNoted = false;   // a Ctrl+Break found the queue full
  bool quitAsked = false;
  std::vector<std::string> report;  // rows written once the run was ending
  size_t returns = 0;               // lines readLine gave back
  size_t lineStart = 0;             // where in `taken` the current line starts
  size_t givenAt = 0;               // taken.size() when readLine last gave a line back
  int graphicsChecks = kGraphicsChecks;

  void reset() { *this = Session{}; }

  // Types chunks while the queue has room for them; once there are none
  // left, asks the run to end, as closing the window does.
  void type() {
    KeyBuffer& keys = run().machine.keys;
    while (!toType.empty()) {
      Chunk& chunk = toType.front();
      const size_t room = KeyBuffer::kCapacity - inQueue();
      if (chunk.keys.size() > room) {
        if (!chunk.regardless) break;
        // Typed at once: the discarded keys before it had no room.
        chunk.keys.erase(chunk.keys.begin(), chunk.keys.end() - 1);
      }
      const bool fits = chunk.keys.size() <= room;
      for (size_t i = 0; i < chunk.keys.size(); ++i) {
        FUZZ_CHECK(keys.full() == (inQueue() + i == KeyBuffer::kCapacity),
                   "the queue full or not with %zu keys in it", inQueue() + i);
        FUZZ_CHECK(keys.push(chunk.keys[i]) == fits, "a key %s with %zu keys in the queue",
                   fits ? "dropped" : "kept", inQueue() + i);
      }
      const KeyStroke last = chunk.keys.back();
      if (fits) {
        if (usable(chunk)) typed.push_back(keyOf(last));
        queued.push_back(std::move(chunk));
      } else if (last == kCtrlBreak) {
        breakNoted = true;  // the key is lost, the break is not
      }
      toType.pop_front();
    }
    if (toType.empty() && !redirected && !quitAsked) {
      quitAsked = true;
      run().machine.requestQuit();
    }
  }

  void keyTaken(const VideoMemory&) override {
    FUZZ_CHECK(!runEnding(), "a key taken while the run ends");
    if (redirected) {
      FUZZ_CHECK(taken.size() < typed.size(), "a key taken that was never typed");
      taken.push_back(typed[taken.size()]);
    } else {
      // The editor took the oldest chunk; discarded keys at the very end
      // are no key. (A break noted with the queue full comes once the
      // queue is empty, and takes no key.)
      while (!queued.empty() && !usable(queued.front())) queued.pop_front();
      FUZZ_CHECK(!queued.empty(), "a key taken from an empty queue");
      taken.push_back(keyOf(queued.front().keys.back()));
      queued.pop_front();
      KeyBuffer& keys = run().machine.keys;
      FUZZ_CHECK(keys.empty() == (inQueue() == 0) && keys.full() == (inQueue() == 15),
                 "the queue empty or full with %zu keys in it", inQueue());
      type();
    }
    // A line ended by the key before this one and gave no value: it was
    // asked for again.
    const size_t n = taken.size();
    if (n >= 2 && isEnter(taken[n - 2])) {
      if (givenAt != n - 1) checkRefused(lineStart, n - 2);
      lineStart = n - 1;
    }
    checkPosition();
    if (graphics && graphicsChecks > 0 && n % 16 == 0) {
      --graphicsChecks;
      checkScreen(true);
    }
  }

  void rowLeft(std::string_view row) override {
    if (runEnding()) report.emplace_back(row);
  }

  void finalSnapshot(const VideoMemory&) override {
    checkScreen(false);
    checkPosition();
  }

  // readLine gave `value` back.
  void lineGiven(const std::string& value) {
    ++returns;
    const size_t n = taken.size();
    FUZZ_CHECK(value.size() <= 255, "a value of %zu characters", value.size());
    FUZZ_CHECK(n > 0 && isEnter(taken.back()) && givenAt != n,
               "a line given back without its Enter");
    givenAt = n;
    if (const auto line = plainLine(lineStart, n - 1)) {
      const auto expected = lineValue(*line);
      FUZZ_CHECK(expected && value == *expected, "the line \"%s\" gave \"%s\"", line->c_str(),
                 value.c_str());
    }
    checkPosition();
    if (!graphics || graphicsChecks-- > 0) checkScreen(false);
  }

  // The run ended: the line of the last Enter, if it gave no value.
  void finish() {
    const size_t n = taken.size();
    if (n > 0 && isEnter(taken.back()) && givenAt != n) checkRefused(lineStart, n - 1);
  }

 private:
  static bool usable(const Chunk& c) {
    const KeyStroke k = c.keys.back();
    return keyStringFor(k) || k == kCtrlBreak;
  }
  size_t inQueue() const {
    size_t n = 0;
    for (const Chunk& c : queued) n += c.keys.size();
    return n;
  }
  // The keys [from, to) as the line they make, if all are plain
  // characters: what was typed, as far as it fits.
  std::optional<std::string> plainLine(size_t from, size_t to) const {
    std::string line;
    for (size_t i = from; i < to; ++i) {
      if (!isPlain(taken[i])) return std::nullopt;
      if (line.size() < 255) line += static_cast<char>(taken[i].code);
    }
    return line;
  }
  void checkRefused(size_t from, size_t to) const {
    if (const auto line = plainLine(from, to))
      FUZZ_CHECK(!lineValue(*line), "the line \"%s\" was asked for again", line->c_str());
  }
};

Session session;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::discardStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > kMaxInput) return 0;
  const uint8_t flags = data[0];
  const size_t promptLength = std::min<size_t>(data[3] & 63, size - 4);
  const std::string prompt(reinterpret_cast<const char*>(data + 4), promptLength);
  std::string_view keys(reinterpret_cast<const char*>(data + 4 + promptLength),
                        size - 4 - promptLength);
  if (flags & 1) keys = keys.substr(0, std::min(keys.size(), kMaxGraphicsKeys));

  session.reset();
  session.graphics = flags & 1;
  session.redirected = flags & 2;
  fuzz::freshRun(&session);
  Machine& m = run().machine;
  TextScreen& s = run().textScreen;
  if (session.graphics) run().graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
  const bool keyLine = flags & 4;
  if (keyLine) s.showKeyLine(true);
  // Anywhere the script could have left the printing position: in the
  // window, below it while no key line is shown, or at the end of a row.
  s.row = static_cast<uint8_t>(1 + data[1] % (keyLine ? 24 : 25));
  s.column = static_cast<uint8_t>(1 + data[2] % 81);

  if (session.redirected) {
    session.typed = redirectedKeys(keys);
    m.inputRedirected = true;
    m.input.feedForTest(keys.data(), keys.size(), true);
  } else {
    session.toType = chunksOf(keys);
    session.type();
  }

  std::string value = "before";
  const auto ended = fuzz::endsRun([&] {
    for (;;) {
      readLine(prompt, flags & 8, flags & 16, value);
      session.lineGiven(value);
      FUZZ_CHECK(session.returns <= session.taken.size(), "lines given back without keys");
    }
  });
  FUZZ_CHECK(ended, "readLine ended without ending the run");
  session.finish();

  const std::vector<Key>& taken = session.taken;
  const auto breaks = std::count_if(taken.begin(), taken.end(), isBreak);
  switch (*ended) {
    case 0xFFFF:
      // The break's key was the last one taken, or it found the queue
      // full and came once every key before it had been taken.
      FUZZ_CHECK(breaks == 1
                     ? isBreak(taken.back())
                     : breaks == 0 && session.breakNoted && taken.size() == session.typed.size(),
                 "a break without its key");
      FUZZ_CHECK(!session.report.empty() && session.report[0] == "*Break*",
                 "the break was reported as \"%s\"",
                 session.report.empty() ? "" : session.report[0].c_str());
      FUZZ_CHECK(m.keys.empty(), "keys left in the queue after a break");
      break;
    case 62:
      FUZZ_CHECK(session.redirected && breaks == 0 && taken.size() == session.typed.size(),
                 "input past its end after %zu of %zu keys", taken.size(), session.typed.size());
      FUZZ_CHECK(session.report.size() >= 2 && session.report[0].empty() &&
                     fuzz::isReportLine(session.report[1], "Input past end of file"),
                 "the end of input reported wrongly");
      break;
    case 0:
      FUZZ_CHECK(session.quitAsked && breaks == 0 && !session.breakNoted &&
                     taken.size() == session.typed.size() && m.keys.empty(),
                 "the run ended after %zu of %zu keys", taken.size(), session.typed.size());
      FUZZ_CHECK(session.report.empty() || session.report.back().size() == 80,
                 "a report at a quit");
      break;
    default: FUZZ_CHECK(false, "the run ended with error %d", *ended);
  }
  FUZZ_CHECK(!s.keyLineShown, "the key line stays on after the run");
  m.recording = &notRecording;
  return 0;
}
