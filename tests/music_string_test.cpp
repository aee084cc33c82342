/*
 * Runs music strings through a MusicStringReader and compares the tone entries it gives and the
 * settings it leaves. Each test is a table of strings passed through readAll, which drains a
 * reader and also reports whether it refused the string. The MusicState goes in by reference and
 * outlives the reader, so a test can look at it afterwards. Accepted strings come first, then
 * strings refused at their start, then strings refused part-way, where the work done before the
 * refusal stands.
 */
#include "sound/music_string.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "machine/speaker.h"

namespace zimbrook {

// googletest finds PrintTo by argument-dependent lookup, so both overloads must sit in the
// namespace of their types and not in the unnamed one below.
void PrintTo(const ToneEntry& e, std::ostream* out) {
  *out << "{" << int(e.kind) << ", " << e.duration << ", " << e.divisor << "}";
}
void PrintTo(const MusicState& s, std::ostream* out) {
  *out << "{T" << int(s.tempo) << " O" << int(s.octave) << " L" << int(s.length) << " M"
       << int(s.articulation) << (s.background ? " B" : " F") << "}";
}

namespace {

constexpr uint16_t kRest = Speaker::kSilentDivisor;

// Every entry of a string, checking that each came out before any refusal
// was known: the player queues it before the rest is read.
struct Reading {
  std::vector<ToneEntry> entries;
  bool refused = false;
};
// An empty result from next() means either the end or a refusal, so refused() is asked once the
// loop is over. The extra next() after that checks that a finished reader stays finished.
Reading readAll(std::string_view text, MusicState& settings) {
  MusicStringReader reader(text, settings);
  Reading r;
  while (const auto entry = reader.next()) {
    EXPECT_FALSE(reader.refused()) << text;
    r.entries.push_back(*entry);
  }
  r.refused = reader.refused();
  EXPECT_EQ(reader.next(), std::nullopt) << "read on past its end: " << text;
  return r;
}

TEST(MusicStringTest, StringsGiveTheirEntries) {
  // At the default tempo 120 and length 4 a note lasts 300 units: legato fills them all, staccato
  // splits them 225 and 75. A dot adds half of the last addition: P4. is 300 + 150 = 450, and
  // T32P1... is 4500 * 1.875 = 8437.5, kept as 8437. Octave steps stop at the ends, so O0<C still
  // gives the divisor of N1.
  const struct {
    const char* text;
    std::vector<ToneEntry> entries;
  } cases[] = {
      {"", {}},
      {" \t ", {}},
      {"C", {{1, 262, 1139}, {0, 37, kRest}}},
      {"A", {{1, 262, 677}, {0, 37, kRest}}},
      // 1193180 / 82 Hz; the timer's real 1193182 would give 14551.
      {"N5", {{1, 262, 14550}, {0, 37, kRest}}},
      {"N84", {{1, 262, 150}, {0, 37, kRest}}},
      {"o2 a#", {{1, 262, 2560}, {0, 37, kRest}}},
      {"O2B-", {{1, 262, 2560}, {0, 37, kRest}}},
      {"O0<C O6>B", {{1, 262, 18356}, {0, 37, kRest}, {1, 262, 150}, {0, 37, kRest}}},
      {"MLN1", {{1, 300, 18356}}},
      {"MSN1", {{1, 225, 18356}, {0, 75, kRest}}},
      {"L4N1..", {{1, 459, 18356}, {0, 64, kRest}}},
      {"N1;8", {{1, 130, 18356}, {0, 18, kRest}}},
      {"L8C0", {{1, 130, 1139}, {0, 18, kRest}}},
      {"T255L64N1", {{1, 6, 18356}}},  // no gap of 0 units
      {"T32L1N1", {{1, 3937, 18356}, {0, 562, kRest}}},
      {"N0", {{1, 300, kRest}}},
      {"MSN0", {{1, 300, kRest}}},  // rests have no articulation
      {"P4.", {{1, 450, kRest}}},
      {"T32P1...", {{1, 8437, kRest}}},
      {"P0", {}},
      {"T200L16MSMBO3", {}},
  };
  for (const auto& c : cases) {
    // Fresh settings for each case, because a string's T, O, L and M commands would otherwise
    // carry over into the next one.
    MusicState settings;
    const Reading r = readAll(c.text, settings);
    EXPECT_FALSE(r.refused) << c.text;
    EXPECT_EQ(r.entries, c.entries) << c.text;
  }
}

TEST(MusicStringTest, NotesFollowTheSettingsGivenAndLeaveTheirChanges) {
  using A = Articulation;
  // In the first case tempo 60 doubles the quarter to 600 units and length 8 halves it again,
  // giving 300.
  const struct {
    MusicState before;
    const char* text;
    std::vector<ToneEntry> entries;
    MusicState after;
  } cases[] = {
      {{60, 2, 8, A::Legato, false}, "A", {{1, 300, 2711}}, {60, 2, 8, A::Legato, false}},
      {{}, "O0<", {}, {120, 0, 4, A::Normal, false}},
      {{}, "O6>>", {}, {120, 6, 4, A::Normal, false}},
      {{}, "T200L16MSMB", {}, {200, 4, 16, A::Staccato, true}},
      {{200, 4, 16, A::Staccato, true}, "MNMF", {}, {200, 4, 16, A::Normal, false}},
      // A note's own length is for that note only.
      {{}, "L16N1;64", {{1, 15, 18356}, {0, 1, kRest}}, {120, 4, 16, A::Normal, false}},
      {{}, "L00004", {}, {120, 4, 4, A::Normal, false}},
  };
  for (const auto& c : cases) {
    MusicState settings = c.before;
    const Reading r = readAll(c.text, settings);
    EXPECT_FALSE(r.refused) << c.text;
    EXPECT_EQ(r.entries, c.entries) << c.text;
    EXPECT_EQ(settings, c.after) << c.text;
  }
}

TEST(MusicStringTest, RefusedCommands) {
  // Many of these sit one step outside a limit whose last good value another test accepts: T31 and
  // T256 against T32 and T255, N85 against N84, L65 against L64. The notes at the end ask for a
  // sharp or flat where there is no black key.
  for (const char* text : {"X",  "H",   ";",   "N=", "N",       "NL4", "N85",  "O7",  "O",
                           "L0", "L65", "L-4", "L+", "L123456", "T31", "T256", "P65", "C65",
                           "M",  "MX",  "L4.", "C-", "F-",      "E#",  "B#",   "B+"}) {
    MusicState settings;
    const Reading r = readAll(text, settings);
    EXPECT_TRUE(r.refused) << text;
    EXPECT_TRUE(r.entries.empty()) << text;
    EXPECT_EQ(settings, MusicState{}) << text;
  }
}

TEST(MusicStringTest, ARefusalComesAfterTheEntriesAndSettingsBeforeIt) {
  using A = Articulation;
  const struct {
    const char* text;
    // Counts entries, not notes: a normal note gives a tone and a gap, so N1N1X has 4, while two
    // legato notes give 2.
    size_t entriesBefore;
    MusicState after;
  } cases[] = {
      {"C$", 2, {}},
      {"N1.x", 2, {}},
      {"L4;;", 0, {}},
      {"N1N1X", 4, {}},
      {"MLN1N1P65", 2, {120, 4, 4, A::Legato, false}},
      {"O3T200MBX", 0, {200, 3, 4, A::Normal, true}},
      {"L8N1O9", 2, {120, 4, 8, A::Normal, false}},
  };
  for (const auto& c : cases) {
    MusicState settings;
    const Reading r = readAll(c.text, settings);
    EXPECT_TRUE(r.refused) << c.text;
    EXPECT_EQ(r.entries.size(), c.entriesBefore) << c.text;
    EXPECT_EQ(settings, c.after) << c.text;
  }
}

}  // namespace
}  // namespace zimbrook
