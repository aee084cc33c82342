// The scenes of the script, run in-process one at a time on a fresh
// machine: a manual clock that moves a little on every reading, so whole
// seconds pass quickly; a small `milli`, so calibrated delays are short; and
// the screen and cursor set up as the scene before would have left them.
#include "script/scenes/scenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/clock.h"
#include "runtime/random_source.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"
#include "sound/music_player.h"
#include "support/key_strokes.h"
#include "support/machine_fixture.h"
#include "support/speaker_log.h"
#include "support/transcript.h"

namespace zimbrook {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr double kTimeOfDay = 12 * 3600.0;
// Program seconds per clock reading: a whole-second pause takes 2000 readings.
constexpr double kStepPerReading = 0.0005;
// A scene still running after this (wall time) is stuck waiting.
constexpr auto kPatience = 20s;
constexpr int kWidth = VideoMemory::kWidth, kHeight = VideoMemory::kHeight;
constexpr uint16_t kRest = Speaker::kSilentDivisor;

const KeyStroke kEnter{13, 0x1C}, kEscape{27, 0x01};
// Extended keys by scan code. Most here have a scan code that is the code of
// a character the scenes wait for, so only the leading zero byte tells them
// apart: Alt+2 is "\0y", Shift+F6 "\0Y", Alt+F7 "\0n", PgUp "\0I", Alt+D
// "\0 ", Ctrl+Left "\0s", Ctrl+Home "\0w".
const KeyStroke kF1 = ext(kScanF1), kF3 = ext(kScanF1 + 2), kUp = ext(kScanUp),
                kAlt3 = ext(kScanAlt1 + 2), kAlt2 = ext(kScanAlt1 + 1),
                kShiftF6 = ext(kScanShiftF1 + 5), kAltF7 = ext(kScanAltF1 + 6),
                kPgUp = ext(kScanPgUp), kAltD = ext(kScanD), kCtrlLeft = ext(kScanCtrlLeft),
                kCtrlHome = ext(kScanCtrlHome);

std::string bytesOf(const std::vector<KeyStroke>& strokes) {
  std::string bytes;
  for (KeyStroke k : strokes) bytes += static_cast<char>(k.character);
  return bytes;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Lines repeated(const Lines& lines, int times) {
  Lines out;
  for (int i = 0; i < times; ++i) out = out + lines;
  return out;
}
// One line per length of a row of underscores, from `from` to `to` in
// either direction: how the transcript sees a line grow or shrink on a row.
Lines underscores(int from, int to) {
  Lines out;
  const int step = from <= to ? 1 : -1;
  for (int n = from; n != to + step; n += step) out.push_back(std::string(n, '_'));
  return out;
}
std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the 24-row text window shows after a clear and these lines, each
// ended by a new line: once the text reaches the bottom row the window
// scrolls, so the last 23 stay.
Lines windowAfter(const Lines& printed) {
  const size_t shown = std::min<size_t>(printed.size(), 23);
  Lines rows(printed.end() - static_cast<std::ptrdiff_t>(shown), printed.end());
  rows.resize(25);
  return rows;
}

// The time of day as clockSeconds gives it at every clock tick between two
// program times.
std::vector<float> timesOfDayBetween(double from, double to) {
  std::vector<float> times;
  const auto first = static_cast<long>(std::floor(from / kTickSeconds));
  const auto last = static_cast<long>(std::floor(to / kTickSeconds));
  for (long k = first; k <= last; ++k)
    times.push_back(clockSecondsFrom(splitTimeOfDay(
        std::fmod(kTimeOfDay + static_cast<double>(k) * kTickSeconds, kSecondsPerDay))));
  return times;
}

struct Point {
  int x, y;
  auto operator<=>(const Point&) const = default;
};

class SceneTest : public MachineTest {
 protected:
  SpeakerLog speaker;

  void SetUp() override {
    MachineTest::SetUp();
    state = ProgramState{};
    state.milli = 1;
    run().machine.clock.startManual(kTimeOfDay, kStepPerReading);
    enterGraphicsMode();
    run().graphicsScreen.setColour(7);
    run().machine.speaker.setListener(&speaker);
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!finished_.wait_for(lock, kPatience, [this] { return done_; })) {
        watchdogFired_ = true;
        run().machine.requestQuit();
      }
    });
  }

  void TearDown() override {
    stopTyping_ = true;
    if (typist_.joinable()) typist_.join();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    watchdog_.join();
    EXPECT_FALSE(watchdogFired_) << "the scene was still waiting after the test's patience ran out";
    run().machine.speaker.setListener(nullptr);
    MachineTest::TearDown();
  }

  // Text before the scene, each line ended by a new line.
  static void show(const Lines& lines) {
    for (const std::string& line : lines) run().textScreen.printString(line, PrintEnding::NewLine);
  }
  static void showEmptyRows(int n) { show(Lines(static_cast<size_t>(n))); }

  // The 25 rows as the grid holds them, trailing spaces dropped.
  static Lines screenRows() {
    Lines rows;
    for (int r = 1; r <= 25; ++r) rows.push_back(trimmed(run().textScreen.rowText(r)));
    return rows;
  }

  // Keys waiting in the keyboard queue before the scene starts.
  static void press(const std::vector<KeyStroke>& strokes) {
    for (KeyStroke k : strokes) ASSERT_TRUE(run().machine.keys.push(k)) << "the key queue holds 15";
  }
  static std::vector<KeyStroke> keysLeft() {
    std::vector<KeyStroke> left;
    while (auto k = run().machine.keys.pop()) left.push_back(*k);
    return left;
  }
  // Standard input as a pipe; with `end` its end ends the run.
  void feed(const std::vector<KeyStroke>& strokes, bool end = true) {
    redirectInput(bytesOf(strokes), end);
  }
  // Keys typed on the keyboard by a typist of its own, as fast as the queue
  // takes them, after `delay`. With `endWhenTaken` the typist then ends the
  // run once the scene has taken every key, as the end of redirected input
  // would; use it only where the scene is meant to be left waiting.
  void typeInBackground(std::vector<KeyStroke> strokes, std::chrono::milliseconds delay,
                        bool endWhenTaken) {
    typist_ = std::thread([this, strokes = std::move(strokes), delay, endWhenTaken] {
      // False once the test is over.
      auto pause = [this](std::chrono::milliseconds length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (!stopTyping_ && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(1ms);
        return !stopTyping_;
      };
      if (!pause(delay)) return;
      for (KeyStroke k : strokes)
        while (!run().machine.keys.push(k))
          if (!pause(1ms)) return;
      if (!endWhenTaken) return;
      while (!run().machine.keys.empty())
        if (!pause(1ms)) return;
      if (pause(50ms)) run().machine.requestQuit();
    });
  }

  void recordTranscript() {
    // Parameterised tests have slashes in their names.
    transcriptPath_ = tempPath("transcript.txt");
    const size_t dir = ::testing::TempDir().size();
    std::replace(transcriptPath_.begin() + static_cast<std::ptrdiff_t>(dir), transcriptPath_.end(),
                 '/', '_');
    std::string error;
    ASSERT_TRUE(recorder_.openTranscript(transcriptPath_, &error)) << error;
  }
  // The rows as the printing position left them; "\f" where the screen
  // was cleared.
  Lines transcript() const { return textsOf(readTranscript(transcriptPath_)); }
  Lines transcriptSinceLastClear() const {
    const Lines all = transcript();
    const auto clear = std::find(all.rbegin(), all.rend(), "\f");
    return Lines(clear.base(), all.end());
  }

  static std::vector<uint8_t> pixels() {
    std::vector<uint8_t> all(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        all[static_cast<size_t>(y) * kWidth + x] = run().machine.video.pixel(x, y);
    return all;
  }
  static uint8_t pixelOf(const std::vector<uint8_t>& frame, Point p) {
    return frame[static_cast<size_t>(p.y) * kWidth + p.x];
  }
  // The pixels of a clean screen that the drawing lights, in any colour.
  template <class Draw>
  static std::set<Point> drawnAlone(Draw draw) {
    run().machine.video.fillPixelRows(0, kHeight, 0);
    draw();
    std::set<Point> lit;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (run().machine.video.pixel(x, y) != 0) lit.insert({x, y});
    return lit;
  }

  // Lets the fast tick play what is left of a tune.
  static void finishTune() {
    for (long i = 0; run().musicPlayer.running() && i < 1'000'000; ++i)
      run().machine.fastTick.step();
  }

 private:
  std::string transcriptPath_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  bool watchdogFired_ = false;
  std::thread typist_;
  std::atomic<bool> stopTyping_{false};
};

// ---------------------------------------------------------------------------
// The hated three and the dying line

const Lines kDyingLineTranscript = [] {
  Lines t = {"3",
             "",
             "",
             "No...not a 3...",
             "Press a key.",
             "I hate 3's.",
             "I really hate 3's.",
             "I hate them so much I'm going to die...",
             "When the line reaches the end of the screen, I'm dead.",
             "Press a key.",
             ""};
  // Row 12: the line grows to column 75; row 13: the first cry.
  t = t + underscores(1, 75) + Lines{"No...no...I cannot die!  I must stay alive!"};
  // Back to column 49; the cry blanked and the next one over it.
  t = t + underscores(74, 49) + Lines{"", "Nooooo!  AAAAHH!"};
  // Out to column 80; again a blanked cry and the next one.
  t = t + underscores(50, 80) + Lines{"", "Must .... fight .... back ...."};
  // Wiped out from the right, then the screen cleared.
  t = t + underscores(79, 0) + Lines{"\f"};
  return t;
}();
const Lines kSurvived = {"YES!  I did it!  I am alive!", "And you can't kill me!",
                         "Unless you press `3' again.  That's fatal.  Ugh."};
const Lines kDied = {"AAAAARGH!", "I'm dead.  Goodbye forever."};

class HatedThreeScene : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // As the first-key gate leaves it: the greeting on row 1, the cursor on row 2.
    show({"Hello.  Testing, testing, 123."});
    recordTranscript();
  }
};

class HatedThreeSceneDelays : public HatedThreeScene, public ::testing::WithParamInterface<int> {};

TEST_P(HatedThreeSceneDelays, TheLineGrowsShrinksGrowsAndIsWipedOut) {
  state.milli = GetParam();
  feed(chars("ab3"));
  ASSERT_EQ(endsRun(hatedThree), std::nullopt);
  // The empty line of row 12 carries the line; the cries go on row 13.
  EXPECT_EQ(state.lineRow, 13);
  EXPECT_EQ(transcript(), kDyingLineTranscript + kSurvived + kDied);
  EXPECT_EQ(screenRows(), windowAfter(kSurvived + kDied));
}

// With milli 0 every calibrated delay has target 0 and must end at once.
INSTANTIATE_TEST_SUITE_P(Scenes, HatedThreeSceneDelays, ::testing::Values(2, 0),
                         [](const auto& test) { return "Milli" + std::to_string(test.param); });

struct LastKeysCase {
  const char* name;
  std::vector<KeyStroke> strokes;  // two keys for the "Press a key." waits, then the last wait's
  bool fromPipe;                   // from redirected input, which then ends
  bool dies;
};

class HatedThreeSceneLastKey : public HatedThreeScene,
                               public ::testing::WithParamInterface<LastKeysCase> {};

TEST_P(HatedThreeSceneLastKey, OnlyAThreeIsFatal) {
  const LastKeysCase& c = GetParam();
  if (c.fromPipe)
    feed(c.strokes);
  else
    press(c.strokes);
  const std::optional<int> ended = endsRun(hatedThree);
  const Lines seen = transcript();
  if (c.dies) {
    EXPECT_EQ(ended, std::nullopt);
    EXPECT_EQ(seen, kDyingLineTranscript + kSurvived + kDied);
    EXPECT_TRUE(keysLeft().empty()) << "the 3 was taken";
  } else {
    // Still waiting for a 3 when the input ran out.
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(seen, kDyingLineTranscript + kSurvived);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, HatedThreeSceneLastKey,
    ::testing::Values(
        LastKeysCase{"OtherKeysThenThree",
                     chars("ab12 4x") + std::vector<KeyStroke>{kEscape} + chars("3"), true, true},
        LastKeysCase{"NoThreeEver", chars("ab12 4x\x1b"), true, false},
        LastKeysCase{"ExtendedKeysAreNotThree",
                     chars("ab") + std::vector<KeyStroke>{kF3, kAlt3, kUp} + chars("3"), false,
                     true}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Resurrection and the yes/no interrogation

const Lines kResurrected = {"Haha, I resurrected!", "Betcha didn't think I could do that, didja?",
                            "Really, I want to know.  Did you or didn't you?",
                            "Tell me `Yes' or `No' -- `Y' or `N'.  And don't say anything else."};
const std::string kNoReply = "It's the oldest trick in the book.  You should've expected it.";
const std::string kYesReply =
    "Lie!  Lie!  Liar!  You couldn't have known!  You didn't know!  You lied!";
const std::string kTorture =
    "Well, now that I'm resurrected, I can torture you forever.  Muahahaha!";
std::string scolding(const std::string& key) {
  return "I said `Yes' or `No'; I gave no invitation to press `" + key + "'.";
}

struct AnswerCase {
  const char* name;
  std::vector<KeyStroke> strokes;  // the last one is the answer
  Lines echoed;                    // the key strings scolded, in order
  std::string reply;
};

class ResurrectionScene : public SceneTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ResurrectionScene, OnlyAOneKeyYesOrNoIsAnAnswer) {
  const AnswerCase& c = GetParam();
  show({"YES!  I did it!  I am alive!", "AAAAARGH!", "I'm dead.  Goodbye forever."});
  // A key typed after the answer is left for the scenes after this one.
  press(c.strokes + chars("x"));
  ASSERT_EQ(endsRun(resurrection), std::nullopt);
  Lines expected = kResurrected;
  for (const std::string& key : c.echoed) expected.push_back(scolding(key));
  expected = expected + Lines{c.reply, kTorture};
  EXPECT_EQ(screenRows(), windowAfter(expected));
  EXPECT_EQ(state.key, bytesOf({c.strokes.back()}));
  EXPECT_EQ(keysLeft(), chars("x"));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ResurrectionScene,
    ::testing::Values(AnswerCase{"CapitalN", chars("N"), {}, kNoReply},
                      AnswerCase{"SmallN", chars("n"), {}, kNoReply},
                      AnswerCase{"CapitalY", chars("Y"), {}, kYesReply},
                      AnswerCase{"SmallY", chars("y"), {}, kYesReply},
                      AnswerCase{"OtherKeysEachScolded", chars("q3 y"), {"q", "3", " "}, kYesReply},
                      // An extended key is echoed as its two bytes: 0 and the scan code.
                      AnswerCase{"ExtendedKeysEchoedAsTwoBytes",
                                 std::vector<KeyStroke>{kAlt2, kUp, kAltF7, kShiftF6} + chars("N"),
                                 {std::string("\0y", 2), std::string("\0H", 2),
                                  std::string("\0n", 2), std::string("\0Y", 2)},
                                 kNoReply}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Polka dots

class PolkaDotsScene : public SceneTest {
 protected:
  static constexpr int kFirstSceneRow = 4;
  void SetUp() override {
    SceneTest::SetUp();
    setUpScreen();
  }
  // A full row of solid blocks and two lines of text, so that dots fall on
  // lit pixels too.
  static void setUpScreen() { show({std::string(80, '\xDB'), "Haha, I resurrected!", kTorture}); }

  // The hundred dots the random source gives after being seeded with the
  // time of day at some clock tick between two program times: the one
  // seeding that leaves the source where the scene left it.
  static std::set<std::vector<Point>> dotsFromTheClock(double from, double to) {
    std::set<std::vector<Point>> found;
    for (float time : timesOfDayBetween(from, to)) {
      RandomSource random;
      random.seed = RandomSource::kStartSeed;
      random.seedRandom(time);
      std::vector<Point> dots;
      for (int i = 0; i < 100; ++i) {
        // Scaled and rounded to singles first; the products are exact in doubles.
        const auto x = static_cast<float>(random.nextRandom() * 640.0);
        const auto y = static_cast<float>(random.nextRandom() * 350.0);
        dots.push_back({static_cast<int>(std::lrint(x)), static_cast<int>(std::lrint(y))});
      }
      if (random.seed == run().randomSource.seed) found.insert(dots);
    }
    return found;
  }
};

TEST_F(PolkaDotsScene, AHundredDotsWhereTheRandomSourcePutThem) {
  const std::vector<uint8_t> before = pixels();
  const double from = run().machine.clock.elapsed();
  ASSERT_EQ(endsRun(polkaDots), std::nullopt);
  const double to = run().machine.clock.elapsed();
  const std::vector<uint8_t> after = pixels();

  EXPECT_EQ(screenRows(),
            windowAfter({std::string(80, '\xDB'), "Haha, I resurrected!", kTorture, "",
                         "First, the annoying Polka Dots All Over the Screen.",
                         "Muahaha!  Stay if you dare, and retreat if you're a coward!"}));

  const auto found = dotsFromTheClock(from, to);
  ASSERT_EQ(found.size(), 1u) << "no seeding from the time of day gives where the source ended";
  const std::vector<Point>& dots = *found.begin();
  const std::set<Point> dotSet(dots.begin(), dots.end());

  // The rows of the scene's two texts: the first is printed before the dots,
  // the second after them and over them.
  const int firstTextTop = kGlyphHeight * kFirstSceneRow;
  const int secondTextTop = firstTextTop + kGlyphHeight, textBottom = secondTextTop + kGlyphHeight;
  for (int y = 0; y < kHeight; ++y) {
    if (y >= firstTextTop && y < textBottom) continue;
    for (int x = 0; x < kWidth; ++x) {
      const Point p{x, y};
      // Single pixels in the foreground over whatever was there; nothing erased.
      const uint8_t expected = dotSet.count(p) ? 7 : pixelOf(before, p);
      ASSERT_EQ(pixelOf(after, p), expected) << "at " << x << ", " << y;
    }
  }
  for (Point dot : dots) {
    if (dot.y >= firstTextTop && dot.y < secondTextTop) {
      EXPECT_EQ(pixelOf(after, dot), 7) << "a dot on the text at " << dot.x << ", " << dot.y;
    }
  }
}

TEST_F(PolkaDotsScene, TheSameTimeOfDayGivesTheSameDots) {
  std::vector<std::vector<uint8_t>> frames;
  for (double timeOfDay : {kTimeOfDay, kTimeOfDay, kTimeOfDay + 30}) {
    run().textScreen.clearScreen();
    setUpScreen();
    run().randomSource.seed = RandomSource::kStartSeed;
    run().machine.clock.startManual(timeOfDay, kStepPerReading);
    ASSERT_EQ(endsRun(polkaDots), std::nullopt);
    frames.push_back(pixels());
  }
  EXPECT_TRUE(frames[0] == frames[1]);
  EXPECT_FALSE(frames[0] == frames[2]);
}

// ---------------------------------------------------------------------------
// Horrific noises

const Lines kNoiseThreat = {"What!?  You aren't retreating from my Horrific Polka Dots of Doom!?!?",
                            "Hmph.  In that case, the Horrific Noises of Eeriness will haunt you!",
                            "", ""};
const Lines kBeforeNoises = {"", "First, the annoying Polka Dots All Over the Screen.",
                             "Muahaha!  Stay if you dare, and retreat if you're a coward!"};

struct OverrideCase {
  const char* name;
  KeyStroke key;
  int32_t milli;
  bool typedDuringTheWait;  // else waiting before the scene starts
};

class HorrificNoisesSceneOverride : public SceneTest,
                                    public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(HorrificNoisesSceneOverride, AKeySkipsTheNoise) {
  const OverrideCase& c = GetParam();
  state.milli = c.milli;
  show(kBeforeNoises);
  if (c.typedDuringTheWait)
    typeInBackground({c.key}, 20ms, false);
  else
    press({c.key});
  ASSERT_EQ(endsRun(horrificNoises), std::nullopt);
  EXPECT_EQ(screenRows(),
            windowAfter(kBeforeNoises + kNoiseThreat + Lines{"Noise routine overridden."}));
  EXPECT_EQ(state.key, *keyStringFor(c.key));
  EXPECT_TRUE(speaker.changes.empty()) << "the speaker was used";
  EXPECT_FALSE(run().musicPlayer.running());
  EXPECT_EQ(run().musicPlayer.settings.length, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, HorrificNoisesSceneOverride,
    ::testing::Values(OverrideCase{"KeyWaiting", ch('x'), 1, false},
                      OverrideCase{"ExtendedKeyWaiting", kF1, 1, false},
                      // With milli 0 the count never runs out: only the key ends the wait.
                      OverrideCase{"KeyDuringAnEndlessWait", ch(' '), 0, true}),
    [](const auto& test) { return std::string(test.param.name); });

class HorrificNoisesSceneNoKey : public SceneTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HorrificNoisesSceneNoKey, TheWaitRunsOutAndBothNoisesPlay) {
  if (GetParam()) feed({}, /*end=*/false);  // a pipe still open, nothing in it yet
  show(kBeforeNoises);
  ASSERT_EQ(endsRun(horrificNoises), std::nullopt);
  finishTune();
  EXPECT_EQ(screenRows(), windowAfter(kBeforeNoises + kNoiseThreat));
  EXPECT_TRUE(state.key.empty());
  // The count starts at 9 and stops at milli x 50000.
  EXPECT_EQ(state.wasteCount, 50000);
  const std::vector<Tone> tones = speaker.tones();
  const auto notes =
      std::count_if(tones.begin(), tones.end(), [](const Tone& t) { return t.divisor != kRest; });
  // 59 notes of the first noise, then 36 sixty-fourth notes.
  EXPECT_EQ(notes, 59 + 36);
  EXPECT_EQ(speaker.totalTicks(), 3485 + 576);
  EXPECT_EQ(run().musicPlayer.settings.length, 64);
}

INSTANTIATE_TEST_SUITE_P(Scenes, HorrificNoisesSceneNoKey, ::testing::Values(false, true),
                         [](const auto& test) {
                           return std::string(test.param ? "OpenEmptyPipe" : "EmptyKeyboard");
                         });

// ---------------------------------------------------------------------------
// The Big Growing Circle and the wrong buttons

class BigGrowingCircleScene : public SceneTest {
 protected:
  // The centres the bursts can have had, given where the random source
  // ended up. Each burst seeds the source from the time of day, which keeps
  // the seed's low byte, then takes x and y. The fifteen seedings read the
  // clock one after another at the very end of the scene, so they see one
  // time of day, or two neighbouring ones. Every low byte the flashes may
  // have left is tried. The last seed fixes only the last burst's time of
  // day, so a few candidates remain, differing in where the clock ticked.
  static std::set<std::vector<Point>> burstCentres(double end) {
    const std::vector<float> times = timesOfDayBetween(end - 0.3, end);
    const Point last{state.burstX, state.burstY};
    std::set<std::vector<Point>> found;
    for (size_t first = 0; first < times.size(); ++first)
      for (size_t second = first; second < std::min(first + 2, times.size()); ++second)
        for (int change = 0; change <= 15; ++change)
          for (uint32_t low = 0; low < 256; ++low) {
            RandomSource random;
            random.seed = low;
            std::vector<Point> centres;
            for (int burst = 0; burst < 15; ++burst) {
              random.seedRandom(burst < change ? times[first] : times[second]);
              const long x = std::lrint(random.nextRandom() * 640.0);
              const long y = std::lrint(random.nextRandom() * 350.0);
              centres.push_back({static_cast<int>(x), static_cast<int>(y)});
            }
            if (random.seed == run().randomSource.seed && centres.back() == last)
              found.insert(centres);
          }
    return found;
  }
};

TEST_F(BigGrowingCircleScene, OnlyTheTextAndTheBurstsRemain) {
  // The scene's first texts land on rows 14 to 18, as in a run.
  showEmptyRows(13);
  ASSERT_EQ(endsRun(bigGrowingCircle), std::nullopt);
  const double end = run().machine.clock.elapsed();
  const std::vector<uint8_t> after = pixels();

  // From row 1 again after the white circle.
  const Lines overTheTop = {
      "Something's wrong with my Big White Circle.  It's not solid white.",
      "It sure does look impressive anyway, though!",
      "But I see you're not running from it, so I'll have to solidify its...uh...", "whiteness."};
  // Printed after the colour-0 circles.
  const Lines afterTheErase = {
      "Oops.  Wrong button.",     "These things happen.",
      "Where IS that button!?!?", "I can't find it.",
      "OH, THERE it is!!!!!!!",   "Oh.  Oops.  I guess that wasn't the right one."};
  // Printed first, below the earlier text.
  const Lines first = {"Haha!  I've gotten you good now!  Run for your life, helpless irritatee!",
                       "I said run for your life, helpless computer operator!",
                       "Or must I outwit you with more weapons from my unstoppable arsenal?",
                       "Okay...you asked for it: the Big Growing Circle will render your screen",
                       "inoperable!"};
  Lines rows = overTheTop + afterTheErase + Lines(3) + first;
  rows.resize(25);
  EXPECT_EQ(screenRows(), rows);
  EXPECT_EQ(run().textScreen.cursorRow(), 11);
  EXPECT_EQ(run().graphicsScreen.foreground, 7);
  EXPECT_EQ(run().machine.video.paletteRegister(0), 0) << "the background";

  auto rowOf = [](Point p) { return p.y / kGlyphHeight + 1; };
  auto inText = [&](Point p) {
    return run().textScreen.rowText(rowOf(p))[p.x / kGlyphWidth] != ' ';
  };
  // Rows 5 to 10 were printed after the colour-0 circles.
  auto inLaterText = [&](Point p) { return rowOf(p) >= 5 && rowOf(p) <= 10 && inText(p); };

  std::set<Point> white;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Point p{x, y};
      const uint8_t colour = pixelOf(after, p);
      ASSERT_TRUE(colour == 0 || colour == 7 || colour == 15)
          << int{colour} << " at " << x << ", " << y;
      if (colour == 15) white.insert(p);
      if (colour == 7) {
        ASSERT_TRUE(inText(p)) << "colour 7 outside the text at " << x << ", " << y;
      }
    }

  // Colour 15 is exactly the outlines of fifteen bursts of radii 1 to 30 at
  // centres the random source gave.
  std::optional<std::set<Point>> bursts;
  for (const std::vector<Point>& centres : burstCentres(end)) {
    const std::set<Point> drawn = drawnAlone([&] {
      for (Point c : centres)
        for (int r = 1; r <= 30; ++r)
          run().graphicsScreen.drawCircle({static_cast<int16_t>(c.x), static_cast<int16_t>(c.y)},
                                          static_cast<float>(r), 15);
    });
    if (drawn == white) bursts = drawn;
  }
  ASSERT_TRUE(bursts) << "the " << white.size() << " colour-15 pixels are not the bursts' outlines";

  // Of the big circle only what the later texts and the bursts drew over is lit.
  const std::set<Point> bigCircle = drawnAlone([] {
    for (int r = 1; r <= 400; ++r)
      run().graphicsScreen.drawCircle({320, 175}, static_cast<float>(r), 15);
  });
  for (Point p : bigCircle) {
    if (pixelOf(after, p) == 0) continue;
    ASSERT_TRUE(bursts->count(p) || inLaterText(p)) << "the big circle at " << p.x << ", " << p.y;
  }
}

// ---------------------------------------------------------------------------
// Surrender threats and the White Line

const Lines kThreats = {"NOOO!  Wrong button again!",
                        "Okay.  That does it.  I'm quitting this `lethal weapons' thing.",
                        "I deem it necessary to resort to more desparate measures.",
                        "If you don't surrender immediately, I'll zap you in your chair.",
                        "No, wait...I can't do that.  How disappointing.",
                        "Okay then, if you don't surrender immediately, I'll commit suicide.",
                        "Do you surrender?",
                        "(Say `Y' or `N'.)"};
const Lines kYesAnswer = {"You WHAT!?!?", "I'll pretend I didn't hear that."};
const Lines kAfterTheWhiteLine = {
    "WHAT!?!?!?!?  You refuse to surrender?  In that case, you'll have to watch me",
    "die.  Once again, I summon my representative the White Line.",
    "",
    "Please....please surrender!  I don't want to die!!!",
    "If you surrender I'll give you a present.",
    "Please...please...surrender.  I DON'T WANT TO DIE!!!!!",
    "Wait a minute...",
    "Why should I have to die if I don't want to?",
    "I just got a really bright idea.",
    "Rather than threatening to kill someone, which is worthless when my",
    "enemy is heartless and cold, why don't I just.....",
    "Yes, yes, this will work!",
    "All right.  Ahem."};
// The White Line on row 3 in four stretches with the pleas below it, up to
// column 77, then erased from the right.
const Lines kWhiteLineTranscript =
    Lines{kAfterTheWhiteLine[0], kAfterTheWhiteLine[1]} + underscores(1, 32) +
    Lines{kAfterTheWhiteLine[3]} + underscores(33, 53) + Lines{kAfterTheWhiteLine[4]} +
    underscores(54, 66) + Lines{kAfterTheWhiteLine[5]} + underscores(67, 77) +
    Lines{kAfterTheWhiteLine[6], kAfterTheWhiteLine[7]} + underscores(76, 0) +
    Lines(kAfterTheWhiteLine.begin() + 8, kAfterTheWhiteLine.end());

struct SurrenderCase {
  const char* name;
  std::vector<KeyStroke> strokes;
  int yesAnswers;
};

class SurrenderThreatsScene : public SceneTest,
                              public ::testing::WithParamInterface<SurrenderCase> {};

TEST_P(SurrenderThreatsScene, YesIsScoldedNoSummonsTheWhiteLine) {
  const SurrenderCase& c = GetParam();
  showEmptyRows(10);
  recordTranscript();
  press(c.strokes + chars("x"));
  ASSERT_EQ(endsRun(surrenderThreats), std::nullopt);
  EXPECT_EQ(transcript(),
            kThreats + repeated(kYesAnswer, c.yesAnswers) + Lines{"\f"} + kWhiteLineTranscript);
  Lines rows = kAfterTheWhiteLine;
  rows.resize(25);
  EXPECT_EQ(screenRows(), rows);
  EXPECT_EQ(state.lineRow, 3);
  EXPECT_EQ(state.counter, 1);
  EXPECT_EQ(state.key, bytesOf({c.strokes.back()}));
  EXPECT_EQ(keysLeft(), chars("x")) << "keys after the no wait for the next scene";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SurrenderThreatsScene,
    ::testing::Values(SurrenderCase{"SmallNo", chars("n"), 0},
                      SurrenderCase{"CapitalNo", chars("N"), 0},
                      SurrenderCase{"YesAgainAndAgain", chars("yYy") + chars("n"), 3},
                      SurrenderCase{
                          "OtherKeysIgnoredSilently",
                          chars("q3 ") +
                              std::vector<KeyStroke>{kAlt2, kShiftF6, kAltF7, kEnter, kEscape} +
                              chars("N"),
                          0}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// Suspended in cyberspace

const Lines kSuspendedThreat = {
    "Ahem.", "If you don't surrender immediately, I will leave you suspended in",
    "cyberspace forever.  You will be unable to do anything except shut",
    "down this program, which you obviously don't want to do.", "Well, do you surrender?  (Y/N)"};
const Lines kReminder = {
    "All right then.  You asked for it.  You will remain suspended in cyberspace",
    "until you surrender by pressing `Y'."};

struct CyberspaceCase {
  const char* name;
  std::vector<KeyStroke> strokes;  // the last one is the yes
  bool fromPipe;                   // more than the key queue holds
  int reminders;
};

class SuspendedInCyberspaceScene : public SceneTest,
                                   public ::testing::WithParamInterface<CyberspaceCase> {};

TEST_P(SuspendedInCyberspaceScene, OnlyYesLetsGo) {
  const CyberspaceCase& c = GetParam();
  show(kAfterTheWhiteLine);
  recordTranscript();
  if (c.fromPipe)
    feed(c.strokes);
  else
    press(c.strokes);
  ASSERT_EQ(endsRun(suspendedInCyberspace), std::nullopt);
  const Lines printed = kSuspendedThreat + repeated(kReminder, c.reminders);
  EXPECT_EQ(transcript(), Lines{"\f"} + printed);
  EXPECT_EQ(screenRows(), windowAfter(printed));
  EXPECT_EQ(state.key, bytesOf({c.strokes.back()}));
}

std::vector<KeyStroke> twentyNos() {
  std::vector<KeyStroke> out;
  for (int i = 0; i < 10; ++i) out = out + chars("nN");
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SuspendedInCyberspaceScene,
    ::testing::Values(CyberspaceCase{"CapitalYes", chars("Y"), false, 0},
                      CyberspaceCase{"SmallYes", chars("y"), false, 0},
                      CyberspaceCase{"OtherKeysIgnored",
                                     chars("q3\x1b ") +
                                         std::vector<KeyStroke>{kAlt2, kShiftF6, kAltF7, kEnter} +
                                         chars("nY"),
                                     false, 1},
                      // 45 lines: the reminders scroll the window.
                      CyberspaceCase{"TwentyNosScroll", twentyNos() + chars("y"), true, 20}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// The Alpha Routine task and the Word of Undeniability

const Lines kTaskSetting = {
    "\f",
    "Thank-you for surrendering. Now you are my slave to do with as I please.",
    "Press a key to continue.",
    "\f",
    "Now that you are my slave, I will commission you with a series of tasks.",
    "First, I will give you a simple yet vitally important task.",
    "If you mess this up even slightly, I will cease to exist.",
    "You must type `Launch Alpha Routine' when time the Low Cyclizer sound",
    "occurs.  The Low Cyclizer sound is a low beep.  If you mistype it, I",
    "will cease to exist.  I'm relying on you.",
    "Press a key to begin."};
const Lines kTrustSpeech = {
    "I always knew I could trust you!",
    "Now I can entrust you with whatever I want, and you'll never try to kill me!",
    "I can finally entrust someone with my life and not have to worry that he'll",
    "kill me in my sleep!",
    "Oh, thank-you, thank-you for being so faithful!",
    "And don't kill me in my sleep.",
    "If you do I'll resurrect again and zap you in your chair.",
    "But wait...I thought I couldn't do that.  Oh well."};
const Lines kBetrayalSpeech = {
    "WHAT!?!?!?  You murderous, low-down, scummy filth!",
    "I knew I couldn't trust you with my life!",
    "That's why I set up this rouse to test your loyalty!",
    "Now I can never trust you with anything important.",
    "If I did, I would always have to worry about you killing me in my sleep.",
    "Well, I have no other alternative...I will resort to the Word of",
    "Undeniability.  Once you have agreed to the WoU, you cannot change your mind.",
    "Do you, in the Word of Undeniability, agree to never kill me? (Y/N)"};

struct LaunchCase {
  const char* name;
  std::string typed;
  std::string value;                // what the typed line becomes
  std::string wordOfUndeniability;  // keys after a betrayal, ending in "y"
  int rephrasings;
};

class AlphaRoutineTaskScene : public SceneTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(AlphaRoutineTaskScene, TrustOrBetrayal) {
  const LaunchCase& c = GetParam();
  const bool trusted = c.wordOfUndeniability.empty();
  recordTranscript();
  feed(chars("ab" + c.typed + "\r" + c.wordOfUndeniability));
  const int16_t depth = run().events.subroutineDepth();
  ASSERT_EQ(endsRun(alphaRoutineTask), std::nullopt);
  Lines expected = kTaskSetting + Lines{trimmed("Type here: " + c.typed)};
  if (!trusted)
    expected = expected + kBetrayalSpeech + repeated({"Care to rephrase that?"}, c.rephrasings);
  EXPECT_EQ(transcript(), expected + kTrustSpeech);
  EXPECT_EQ(state.launchLine, c.value);
  if (!trusted) {
    EXPECT_EQ(state.key, "y");
  }
  EXPECT_EQ(run().events.subroutineDepth(), depth);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, AlphaRoutineTaskScene,
    ::testing::Values(
        LaunchCase{"Exact", "Launch Alpha Routine", "Launch Alpha Routine", "", 0},
        // The line editor drops the spaces round the value before it is compared.
        LaunchCase{"SpacesRound", "  Launch Alpha Routine  ", "Launch Alpha Routine", "", 0},
        LaunchCase{"SmallLetters", "launch alpha routine", "launch alpha routine", "NYnny", 2},
        LaunchCase{"Capitals", "LAUNCH ALPHA ROUTINE", "LAUNCH ALPHA ROUTINE", "y", 0},
        LaunchCase{"MissingSpace", "LaunchAlpha Routine", "LaunchAlpha Routine", "Yny", 1},
        LaunchCase{"DoubledSpace", "Launch  Alpha Routine", "Launch  Alpha Routine", "nnnNy", 3},
        LaunchCase{"ExtraCharacter", "Launch Alpha Routine.", "Launch Alpha Routine.", "q3y", 0},
        LaunchCase{"Shortened", "Launch Alpha", "Launch Alpha", "y", 0}),
    [](const auto& test) { return std::string(test.param.name); });

struct BeepCase {
  const char* name;
  bool noisePlayed;
  long sounding, gap;  // fast ticks
};

class AlphaRoutineTaskSceneBeep : public SceneTest,
                                  public ::testing::WithParamInterface<BeepCase> {};

TEST_P(AlphaRoutineTaskSceneBeep, TheBeepKeepsTheLengthTheNoiseLeft) {
  const BeepCase& c = GetParam();
  if (!c.noisePlayed) press({ch('k')});
  ASSERT_EQ(endsRun(horrificNoises), std::nullopt);
  finishTune();
  speaker.changes.clear();
  feed(chars("abLaunch Alpha Routine\r"));
  ASSERT_EQ(endsRun(alphaRoutineTask), std::nullopt);
  finishTune();
  const std::vector<Tone> tones = speaker.tones();
  ASSERT_EQ(tones.size(), 2u);
  // Note 1, the lowest: about 65 Hz.
  EXPECT_NEAR(Speaker::frequency(tones[0].divisor), 65.0, 1.0);
  EXPECT_EQ(tones[0].ticks, c.sounding);
  EXPECT_EQ(tones[1], (Tone{kRest, c.gap}));
}

// At the start-up tempo a quarter note sounds 262 fast ticks and rests 37; a
// sixty-fourth sounds 15 and rests 1.
INSTANTIATE_TEST_SUITE_P(Scenes, AlphaRoutineTaskSceneBeep,
                         ::testing::Values(BeepCase{"AfterTheNoise", true, 15, 1},
                                           BeepCase{"NoiseOverridden", false, 262, 37}),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------
// The spelling tasks

const Lines kKeyRequests = {"Press `I'.",
                            "Press the space bar.",
                            "Press `s'.",
                            "Press `w'.",
                            "Press `e'.",
                            "Press `a' again.",
                            "Press `r'.",
                            "Press the space bar again.",
                            "Press `t'.",
                            "Press `o'.",
                            "Press the spacebar again."};
const std::string kTasks = "Well, I've got a load of tasks for you to finish now.";

struct KeyTaskCase {
  const char* name;
  std::vector<KeyStroke> strokes;  // the words follow
  bool fromPipe;                   // else typed on the keyboard
  int tasksDone;                   // of the eleven
};

class SpellingTasksScene : public SceneTest {};
class SpellingTasksSceneKeys : public SpellingTasksScene,
                               public ::testing::WithParamInterface<KeyTaskCase> {};

TEST_P(SpellingTasksSceneKeys, EachKeyTaskWaitsForItsExactKey) {
  const KeyTaskCase& c = GetParam();
  recordTranscript();
  const std::vector<KeyStroke> strokes = c.strokes + chars("obey\rforever\r");
  if (c.fromPipe)
    feed(strokes);
  else
    typeInBackground(strokes, 0ms, /*endWhenTaken=*/c.tasksDone < 11);
  const std::optional<int> ended = endsRun(spellingTasks);
  Lines expected = {"\f", kTasks};
  const int requests = std::min(c.tasksDone + 1, 11);
  expected = expected + Lines(kKeyRequests.begin(), kKeyRequests.begin() + requests);
  if (c.tasksDone == 11) {
    EXPECT_EQ(ended, std::nullopt);
    expected = expected + Lines{"Tell me how to spell O-bay.", "(Type here) obey",
                                "Type `forever'.", "(Type here) forever"};
  } else {
    // Every key left, the words included, went to the task that never came true.
    EXPECT_EQ(ended, 0);
  }
  EXPECT_EQ(transcript(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, SpellingTasksSceneKeys,
    ::testing::Values(
        KeyTaskCase{"Exact", chars("I swear to "), true, 11},
        KeyTaskCase{"WrongKeysThrownAway", chars("iI Ss\tWwEeAaRr3 Tt\rOo "), true, 11},
        KeyTaskCase{"SmallIDoesNotCount", chars("i swear to "), true, 0},
        // The s typed first is thrown away at the first task, not kept for the third.
        KeyTaskCase{"KeyForALaterTaskThrownAway", chars("sI wear to "), true, 2},
        KeyTaskCase{"CapitalsDoNotCount", chars("I SWEAR TO "), true, 2},
        // Extended keys whose scan codes are the codes of I, space, s and w.
        KeyTaskCase{"ExtendedKeysNeverComplete",
                    std::vector<KeyStroke>{kPgUp, kAltD, kCtrlLeft, kCtrlHome}, false, 0},
        KeyTaskCase{"ExtendedKeysThenTheRealOnes",
                    std::vector<KeyStroke>{kPgUp} + chars("I") + std::vector<KeyStroke>{kAltD} +
                        chars(" ") + std::vector<KeyStroke>{kCtrlLeft} + chars("swear to "),
                    false, 11}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SpellingTasksScene, WrongWordsAreAskedForAgain) {
  recordTranscript();
  feed(chars("I swear to Obey\rOBEY\robey.\robey\rForever\rforever\r"));
  ASSERT_EQ(endsRun(spellingTasks), std::nullopt);
  const Lines printed = Lines{kTasks} + kKeyRequests +
                        Lines{"Tell me how to spell O-bay.",
                              "(Type here) Obey",
                              "Try again.",
                              "(Type here) OBEY",
                              "Try again.",
                              "(Type here) obey.",
                              "Try again.",
                              "(Type here) obey",
                              "Type `forever'.",
                              "(Type here) Forever",
                              "Try again.",
                              "(Type here) forever"};
  EXPECT_EQ(transcript(), Lines{"\f"} + printed);
  // 24 lines: the last new line scrolled the window by one.
  EXPECT_EQ(screenRows(), windowAfter(printed));
  EXPECT_EQ(state.obeyLine, "obey");
  EXPECT_EQ(state.foreverLine, "forever");
}

// ---------------------------------------------------------------------------
// Loop Nothing Forever and the farewell

const std::string kTheWords = "Loop Nothing Forever";
const std::string kFirstPrompt = "But you would never do that to me! ... would you?";
const std::string kReliefPrompt = "That's a relief.  I knew I could trust you.";
const std::string kLastHint =
    "Unless you typed `Loop Nothing Forever' or something like that, of course.";
const std::string kGoodbye = "Goodbye forever . . .   . . . really, this time.";
const std::string kSignature = std::string(41, ' ') + "- Corwin Halvey";
const Lines kCredits = {"Thank-you for playing Zimbrook by Corwin Halvey.",
                        "I started this program as something to do while my computer was running",
                        "Scandisk.  As it progressed, it got longer and longer and more and more",
                        "in-depth, until I decided it was worth finishing and sharing.",
                        "Well, it has now been finished, and it has now been played by you.",
                        "Be sure to tell me what you think, but remember that it is no more than",
                        "just me doodling in Glimmer Studio Editor.",
                        "",
                        "See you later, and congratulations on defeating your adversary.",
                        "I mean sure, you HAD to defeat it, but still, congratulations.",
                        "",
                        kSignature,
                        "",
                        "P.S. Press a key to return to the operating system."};

class LoopNothingForeverScene : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    recordTranscript();
  }
  // The rows left from the hint on to the next clear: the prompts with what
  // was typed behind them.
  Lines prompts() const {
    const Lines all = transcript();
    const auto hint = std::find(all.begin(), all.end(), kLastHint);
    if (hint == all.end()) return {};
    return Lines(hint + 1, std::find(hint, all.end(), "\f"));
  }
};

TEST_F(LoopNothingForeverScene, TheCreditsPageAndAnyKeyEndTheRun) {
  feed(chars(kTheWords + "\r\x1bk"), /*end=*/false);
  EXPECT_EQ(endsRun(loopNothingForever), 0) << "ended by endProgram";
  EXPECT_EQ(run().machine.input.tryTake(), std::nullopt) << "every key was read";
  EXPECT_EQ(prompts(), Lines{kFirstPrompt + kTheWords}) << "straight on after the first prompt";
  const Lines all = transcript();
  ASSERT_TRUE(contains(all, kGoodbye));
  EXPECT_EQ(transcriptSinceLastClear(), kCredits);
  // The name ends in column 56.
  EXPECT_EQ(kSignature.size(), 56u);
}

TEST_F(LoopNothingForeverScene, OtherLinesGetTheReliefPromptAgain) {
  const Lines wrong = {"loop nothing forever",
                       "Loop  Nothing Forever",
                       "LoopNothing Forever",
                       "Loop Nothing Forever.",
                       "",
                       "Loop Nothing",
                       "Forever"};
  std::string typed;
  Lines expected;
  for (const std::string& line : wrong) {
    typed += line + "\r";
    expected.push_back(trimmed((expected.empty() ? kFirstPrompt : kReliefPrompt) + line));
  }
  expected.push_back(kReliefPrompt + kTheWords);
  feed(chars(typed + kTheWords + "\r\x1bk"));
  EXPECT_EQ(endsRun(loopNothingForever), 0);
  EXPECT_EQ(prompts(), expected);
  EXPECT_EQ(transcriptSinceLastClear(), kCredits);
}

struct FarewellCase {
  const char* name;
  std::vector<KeyStroke> strokes;  // after the words and Enter
  bool credits;                    // else the typist ends the run at the farewell
};

class LoopNothingForeverSceneFarewell : public LoopNothingForeverScene,
                                        public ::testing::WithParamInterface<FarewellCase> {};

TEST_P(LoopNothingForeverSceneFarewell, OnlyEscapeLeavesTheFarewell) {
  const FarewellCase& c = GetParam();
  typeInBackground(chars(kTheWords) + std::vector<KeyStroke>{kEnter} + c.strokes, 0ms,
                   /*endWhenTaken=*/!c.credits);
  EXPECT_EQ(endsRun(loopNothingForever), 0);
  const Lines all = transcript();
  ASSERT_TRUE(contains(all, kGoodbye));
  if (c.credits) {
    EXPECT_EQ(transcriptSinceLastClear(), kCredits);
  } else {
    EXPECT_EQ(all.back(), kGoodbye) << "the farewell still waits";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, LoopNothingForeverSceneFarewell,
    ::testing::Values(
        FarewellCase{"OtherKeysThrownAway",
                     std::vector<KeyStroke>{kEnter, ch('q'), ch(' '), kF1, kUp, kAlt2}, false},
        // The credits end on any key, an extended one too.
        FarewellCase{"EscapeThenAnExtendedKey",
                     std::vector<KeyStroke>{kEnter, ch('q'), kF1, kEscape, kF1}, true}),
    [](const auto& test) { return std::string(test.param.name); });

struct InputEndCase {
  const char* name;
  std::string bytes;
  int error;
  bool farewell, credits;
};

class LoopNothingForeverSceneInputEnd : public LoopNothingForeverScene,
                                        public ::testing::WithParamInterface<InputEndCase> {};

TEST_P(LoopNothingForeverSceneInputEnd, TheEndOfRedirectedInput) {
  const InputEndCase& c = GetParam();
  feed(chars(c.bytes));
  EXPECT_EQ(endsRun(loopNothingForever), c.error);
  const Lines all = transcript();
  EXPECT_EQ(contains(all, kGoodbye), c.farewell);
  EXPECT_EQ(contains(all, kCredits.front()), c.credits);
}

// At a line prompt it is "Input past end of file"; at a key wait the run
// simply ends.
INSTANTIATE_TEST_SUITE_P(
    Scenes, LoopNothingForeverSceneInputEnd,
    ::testing::Values(InputEndCase{"AtTheFirstPrompt", "Loop Nothing", 62, false, false},
                      InputEndCase{"AtTheReliefPrompt", "never\r", 62, false, false},
                      InputEndCase{"AtTheFarewell", kTheWords + "\rq", 0, true, false},
                      InputEndCase{"AtTheCredits", kTheWords + "\r\x1b", 0, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zimbrook
