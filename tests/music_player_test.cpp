/*
 * Plays short music strings and compares what the speaker log records with expected tones, each a
 * divisor and a length in fast ticks. The fixture hangs the log on the machine's speaker, and its
 * helpers queue a string, step the fast tick by hand until the player stops, and return the tones.
 * Other tests look at the state right after playMusic returns, since that depends on how full the
 * queue is and on foreground or background mode. Player settings outlive a string, so tests that
 * need the defaults again call prepareRun between strings. The last test runs the tick on its own
 * thread.
 */
#include "sound/music_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "runtime/run.h"
#include "support/machine_fixture.h"
#include "support/speaker_log.h"

namespace zimbrook {
namespace {

// The divisor expected for gaps and rests, which appear in the log as tones of their own.
constexpr uint16_t kRest = Speaker::kSilentDivisor;

class MusicPlayerTest : public MachineTest {
 protected:
  SpeakerLog log;
  void SetUp() override {
    MachineTest::SetUp();
    run().machine.speaker.setListener(&log);
  }
  void TearDown() override {
    // The speaker holds a plain pointer to a member of this fixture, so it has to be dropped
    // before the fixture is destroyed.
    run().machine.speaker.setListener(nullptr);
    MachineTest::TearDown();
  }
  // Lets the fast tick run until the player stops by itself.
  static long drain() {
    // The cap turns a player that never stops into a failed expectation instead of a hang. The
    // step count is returned so a test can bound how long the sound lasted.
    long steps = 0;
    while (run().musicPlayer.running() && steps < 1'000'000) {
      run().machine.fastTick.step();
      ++steps;
    }
    return steps;
  }
  // The tones of one string, played to its end.
  std::vector<Tone> play(const std::string& music) {
    // Clearing comes before playMusic because that call already logs the speaker's start; tones
    // left from an earlier string would otherwise be returned too. Settings are not reset here.
    log.changes.clear();
    run().musicPlayer.playMusic(music);
    drain();
    return log.tones();
  }
};

// Integer division drops the fraction: 65 Hz gives 1193180 / 65 = 18356. The result fits 16 bits
// only from 19 Hz upwards.
uint16_t divisorFor(int hz) { return static_cast<uint16_t>(1193180 / hz); }

TEST_F(MusicPlayerTest, NoteLengthsAtTheDefaultTempo) {
  const struct {
    int length;
    long sounding, gap;
  } cases[] = {{4, 262, 37}, {5, 210, 30}, {10, 105, 15}, {30, 33, 4}, {64, 15, 1}};
  // No reset is needed between cases, as each string sets its own length before the note.
  for (const auto& c : cases) {
    const auto tones = play("L" + std::to_string(c.length) + "N1");
    EXPECT_EQ(tones, (std::vector<Tone>{{divisorFor(65), c.sounding}, {kRest, c.gap}}))
        << "length " << c.length;
  }
}

// Numbers count semitones from C of octave 0, twelve to an octave, so N13 has about twice the
// frequency of N1. A letter's number is 12 * octave + its place in the octave: A# of octave 2 is
// 24 + 11 = 35, which is 466 Hz here and in the letter test.
TEST_F(MusicPlayerTest, NoteNumbersGiveTheirFrequencies) {
  const std::pair<int, int> cases[] = {
      {1, 65},   {10, 110}, {11, 117}, {12, 123}, {13, 131}, {14, 139},  {29, 330},  {30, 349},
      {31, 370}, {35, 466}, {36, 494}, {43, 740}, {44, 784}, {82, 7040}, {83, 7459}, {84, 7902}};
  for (const auto& [n, hz] : cases) {
    const auto tones = play("N" + std::to_string(n));
    ASSERT_FALSE(tones.empty()) << n;
    EXPECT_EQ(tones.front().divisor, divisorFor(hz)) << "N" << n;
  }
}

TEST_F(MusicPlayerTest, LettersSharpsFlatsAndOctaves) {
  const std::pair<const char*, int> cases[] = {
      {"O2A", 440}, {"O2A#", 466}, {"O2A+", 466},  {"O2B-", 466}, {"O0C", 65},    {"O6B", 7902},
      {"O2C", 262}, {"O4C", 1047}, {"O3>C", 1047}, {"O0<C", 65},  {"O6>B", 7902},
  };
  for (const auto& [music, hz] : cases) {
    const auto tones = play(music);
    ASSERT_FALSE(tones.empty()) << music;
    EXPECT_EQ(tones.front().divisor, divisorFor(hz)) << music;
  }
}

// A plain quarter note sounds 262 ticks and rests 37, one tick short of the 300 that a legato note
// fills. Staccato splits 300 into 225 and 75. A dot adds half, so P4. lasts 300 + 150 = 450. The
// number after N1; is a length for the note, while a length of 0, as in C0, means the current one.
TEST_F(MusicPlayerTest, DotsTempoArticulationAndRests) {
  const std::pair<const char*, std::vector<Tone>> cases[] = {
      {"L4N1.", {{divisorFor(65), 393}, {kRest, 55}}},
      {"L4N1..", {{divisorFor(65), 459}, {kRest, 64}}},
      {"N1;8", {{divisorFor(65), 130}, {kRest, 18}}},
      {"C0", {{divisorFor(1047), 262}, {kRest, 37}}},
      {"T255L64N1", {{divisorFor(65), 6}}},  // a gap of 0 units is left out
      {"MLN1", {{divisorFor(65), 300}}},
      {"MSN1", {{divisorFor(65), 225}, {kRest, 75}}},
      {"N0N1", {{kRest, 300}, {divisorFor(65), 262}, {kRest, 37}}},
      {"P4.N1", {{kRest, 450}, {divisorFor(65), 262}, {kRest, 37}}},
  };
  for (const auto& [music, expected] : cases) {
    // Tempo, length and articulation carry over, so without a reset the T255L64 case would shorten
    // the notes of the cases after it.
    prepareRun();
    EXPECT_EQ(play(music), expected) << music;
  }
}

TEST_F(MusicPlayerTest, BlanksAndLowerCaseAreAccepted) {
  const auto spelled = play("n 3 0");
  EXPECT_EQ(spelled, play("N30"));
  const auto blanks = play(" l 6\t4 ; n3 0 ");
  EXPECT_EQ(blanks, play("L64N30"));
}

TEST_F(MusicPlayerTest, SettingsCarryOverAndDoNothingAtTheirLimits) {
  run().musicPlayer.playMusic("O0<");
  EXPECT_EQ(run().musicPlayer.settings.octave, 0);
  run().musicPlayer.playMusic("O6>>");
  EXPECT_EQ(run().musicPlayer.settings.octave, 6);
  run().musicPlayer.playMusic("T200L16MS");
  run().musicPlayer.playMusic("");
  EXPECT_EQ(run().musicPlayer.settings.tempo, 200);
  EXPECT_EQ(run().musicPlayer.settings.length, 16);
  EXPECT_EQ(run().musicPlayer.settings.articulation, Articulation::Staccato);
  run().musicPlayer.playMusic("P0");
  EXPECT_FALSE(run().musicPlayer.running());
  // The log is still empty after all the strings above: settings alone do not start the speaker,
  // and neither does a pause of length 0.
  EXPECT_TRUE(log.changes.empty());
}

// Covers values just outside the ranges, accidentals on notes that do not take them, missing or
// overlong numbers and stray characters. In N1.x the fault comes after a valid note, and the
// player and speaker must still end up off.
TEST_F(MusicPlayerTest, RefusedStringsEndTheRunWithIllegalFunctionCall) {
  for (const char* music :
       {"L0",  "L65", "N85", "O7",   "T31", "T256", "C-", "F-",      "E#",
        "B#",  "B+",  "N",   "L30N", "NL4", "L-4",  "L+", "L123456", "L000004N1;000001",
        "P65", "C65", "M",   "MX",   "X",   "N=",   "H",  ";",       "L4;;",
        "C$",  "O",   "L4.", "N1.x"}) {
    // endsRun gives the code the run ended with, or nullopt if it did not end. As the run is over
    // after each string, prepareRun sets up a new one for the next.
    EXPECT_EQ(endsRun([&] { run().musicPlayer.playMusic(music); }), 5) << music;
    EXPECT_FALSE(run().musicPlayer.running()) << music;
    EXPECT_FALSE(run().machine.speaker.on()) << music;
    prepareRun();
  }
}

TEST_F(MusicPlayerTest, FiveDigitsAndLeadingZerosAreOneNumber) {
  // Five digits are the limit: the six in L000004 are refused in the test above, although the
  // value is the same.
  EXPECT_EQ(endsRun([] { run().musicPlayer.playMusic("L00004N00001"); }), std::nullopt);
  EXPECT_EQ(run().musicPlayer.settings.length, 4);
}

TEST_F(MusicPlayerTest, OneNoteReturnsAtOnce) {
  run().musicPlayer.playMusic("N1");
  EXPECT_TRUE(run().musicPlayer.running());
  // Running means sound is still being played, while busy stays false here because the call has
  // nothing more to wait for.
  EXPECT_FALSE(run().musicPlayer.busy());
  // Started, but no fast tick has passed yet.
  ASSERT_EQ(log.changes.size(), 1u);
  EXPECT_TRUE(log.changes[0].on);
}

TEST_F(MusicPlayerTest, TheLowBeepTakesTheLengthLeftByEarlierMusic) {
  EXPECT_EQ(play("N1"), (std::vector<Tone>{{divisorFor(65), 262}, {kRest, 37}}));
  EXPECT_EQ(play("L64N43N44N1").back(), (Tone{kRest, 1}));
  EXPECT_EQ(play("N1"), (std::vector<Tone>{{divisorFor(65), 15}, {kRest, 1}}));
}

TEST_F(MusicPlayerTest, ForegroundReturnsWhenOnlyTheLastNoteWaits) {
  // It returns once the entry before the last note has one tick left: one
  // tick before the last note when notes are played legato, one tick plus
  // the gap otherwise.
  const std::pair<const char*, int> cases[] = {
      {"MLL64N1N2N3", 1}, {"MNL64N1N2N3", 2}, {"MNL4N1N2N3", 1 + 37}};
  for (const auto& [music, ticksToLastNote] : cases) {
    prepareRun();
    run().musicPlayer.playMusic(music);
    EXPECT_FALSE(run().musicPlayer.busy()) << music;
    int ticks = 0;
    // The tick cap keeps the loop finite if the divisor never turns up; the count then differs
    // from the expected one.
    while (run().machine.speaker.divisor() != 1193180 / 73 && ticks < 1000) {  // N3: D of octave 0
      run().machine.fastTick.step();
      ++ticks;
    }
    EXPECT_EQ(ticks, ticksToLastNote) << music;
  }
}

TEST_F(MusicPlayerTest, BackgroundReturnsOnceQueued) {
  run().musicPlayer.playMusic("MBL4N1N1N1");
  EXPECT_TRUE(run().musicPlayer.busy());
  EXPECT_EQ(log.changes.size(), 1u);
  drain();
  EXPECT_EQ(log.totalTicks(), 3 * (262 + 37));
}

TEST_F(MusicPlayerTest, TheQueueHoldsThirtyEightEntries) {
  // Nineteen notes with their gaps fit at once. A twentieth has to wait:
  // its sounding part for the first tick to take out the first entry, its
  // gap for the first note's 15 ticks to pass and the next entry to go.
  const struct {
    // Each note takes two entries, so 19 notes fill 38 and 20 notes need 40. The wait for the last
    // two is 1 + 15 = 16 ticks.
    int notes;
    long ticksWaited;
  } cases[] = {{19, 0}, {20, 16}};
  for (const auto& c : cases) {
    prepareRun();
    log.changes.clear();
    std::string music = "MBL64";
    for (int i = 0; i < c.notes; ++i) music += "N1";
    run().musicPlayer.playMusic(music);
    ASSERT_FALSE(log.changes.empty());
    // The first change is the speaker's start and the last is the latest one logged before
    // playMusic returned, so their distance is the time spent waiting. Rounding removes the
    // floating-point error of times kept in seconds.
    EXPECT_EQ(
        std::lround((log.changes.back().time - log.changes.front().time) / FastTick::kSeconds),
        c.ticksWaited)
        << c.notes << " notes";
  }
}

TEST_F(MusicPlayerTest, TheScriptsNoisesLastTheirLength) {
  // Each total is the sum of sounding parts and gaps. The first string has 14 notes of L10 at 120
  // ticks, 32 of L64 at 16, 9 of L30 at 37 and 4 of L5 at 240: 1680 + 512 + 333 + 960 = 3485. The
  // second is 36 * 16 = 576.
  const std::pair<std::string, long> cases[] = {
      {"L10N30N29N30L64N30N29N30N29N30N29N30N29L30N30N10N31N35N35N36N35N36N35L10N30N29N30"
       "L64N11N12N13N14N13N14N13N14L64N84N83N82N84N83N82N83N82L10N30N31N30L64N35N36N35N36"
       "N35N36N35N36L10N30N29N30N29N30L5N43N44N43N44",
       3485},
      {"L64N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44"
       "N43N44N43N44N43N44N43N44N43N44",
       576},
  };
  for (const auto& [music, ticks] : cases) {
    play(music);
    EXPECT_EQ(log.totalTicks(), ticks);
  }
  // About 5.98 s and 0.99 s.
  EXPECT_NEAR(3485 * FastTick::kSeconds, 5.98, 0.005);
  EXPECT_NEAR(576 * FastTick::kSeconds, 0.99, 0.005);
}

TEST_F(MusicPlayerTest, LongStringsWaitForRoomAndLoseNothing) {
  // 60 notes with gaps: far more than the queue's 38 entries.
  std::string music = "L64";
  for (int i = 0; i < 60; ++i) music += "N" + std::to_string(1 + i % 84);
  const auto tones = play(music);
  ASSERT_EQ(tones.size(), 120u);
  // Even indices are the sounding parts and odd ones their gaps, which holds only while no tone is
  // dropped or merged.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(tones[2 * i].ticks, 15) << i;
}

TEST_F(MusicPlayerTest, AQueueThatRanDryWhileTheScriptWasHeldUpPlaysOn) {
  // Every wait lets so many ticks pass that the queue runs dry and the
  // player stops while the script still has notes to queue.
  run().machine.fastTick.startManual(100000);
  std::atomic<bool> done{false};
  // Gives the script about 5 seconds, 500 naps of 10 ms, and leaves early once done is set. The
  // flag is atomic because two threads use it.
  std::thread watchdog([&] {
    for (int i = 0; i < 500 && !done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done.load()) run().machine.requestQuit();  // ends a wait that never would
  });
  std::string music = "L64";
  for (int i = 0; i < 60; ++i) music += "N" + std::to_string(1 + i % 84);
  std::vector<Tone> tones;
  const auto ended = endsRun([&] { tones = play(music); });
  done.store(true);
  // The join has to come before the assertion: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the program.
  watchdog.join();
  ASSERT_EQ(ended, std::nullopt) << "a wait never ended";
  size_t notes = 0;
  // Only sounding tones are counted, so silence logged around a restart of the player does not
  // affect the result.
  for (const Tone& tone : tones) notes += tone.divisor != kRest;
  EXPECT_EQ(notes, 60u);
}

TEST_F(MusicPlayerTest, UserBreakWhileWaitingEndsTheRun) {
  // The ordinary key in front shows that a break is noticed even when it is not first in the
  // queue. The 40 notes need 80 entries, so playMusic is forced to wait.
  run().machine.keys.push({'a', 30});
  run().machine.keys.push({0, 0});  // Ctrl+Break
  std::string music = "L4";
  for (int i = 0; i < 40; ++i) music += "N1";
  EXPECT_EQ(endsRun([&] { run().musicPlayer.playMusic(music); }), 0xFFFF);
  EXPECT_FALSE(run().musicPlayer.running());
  EXPECT_FALSE(run().machine.speaker.on());
}

TEST_F(MusicPlayerTest, KeysPressedDuringMusicStayForLater) {
  run().machine.keys.push({'y', 21});
  play("L64N1N2N3");
  const auto key = run().machine.keys.pop();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->character, 'y');
}

TEST_F(MusicPlayerTest, TheBellWaitsForTheTuneThenBeeps) {
  // Background mode lets the call return with the note still to play, so the bell comes while the
  // tune is running. The three tones are the note, its gap and the bell.
  run().musicPlayer.playMusic("MBL4N1");
  run().musicPlayer.soundBell();
  drain();
  const auto tones = log.tones();
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0].divisor, divisorFor(65));
  EXPECT_EQ(tones[2].divisor, 1331);
  EXPECT_EQ(run().musicPlayer.bellsRung(), 1u);
}

TEST_F(MusicPlayerTest, BellsInARowSoundAsOneLongerBeep) {
  for (int i = 0; i < 1000; ++i) run().musicPlayer.soundBell();
  EXPECT_EQ(run().musicPlayer.bellsRung(), 1000u);
  EXPECT_LT(drain(), 200);
}

TEST_F(MusicPlayerTest, TheEndOfTheRunStopsTheMusic) {
  run().musicPlayer.playMusic("MBL4N1N1N1");
  // One tick loads the first note, so the run ends in the middle of a sounding tone.
  run().machine.fastTick.step();
  EXPECT_TRUE(run().machine.speaker.on());
  EXPECT_EQ(endsRun([] { endProgram(); }), 0);
  EXPECT_FALSE(run().musicPlayer.running());
  EXPECT_FALSE(run().machine.speaker.on());
}

// The real fast tick on its own thread, on a quickened program clock.
TEST(FastTickThread, PlaysATuneInProgramTime) {
  Machine& m = run().machine;
  SpeakerLog log;
  m.speaker.setListener(&log);
  m.clock.start(10.0, 0.0);
  // The clock is started first because the tick thread takes its time from it.
  m.fastTick.start(m.clock);
  prepareRun();
  run().musicPlayer.playMusic(
      "L64N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44");
  while (run().musicPlayer.running()) std::this_thread::yield();
  // The tick thread writes to a local log, so it is stopped before the listener is removed and the
  // log is read.
  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  // 22 notes of 15 sounding ticks and a gap of 1.
  EXPECT_EQ(log.totalTicks(), 22 * 16);
}

}  // namespace
}  // namespace zimbrook
