// The whole script, end to end on the real binary: every path from the gate
// to the credits, with the transcript, the pauses, the screen and the sound
// checked against what the player's choices should give.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "machine/program_clock.h"
#include "support/e2e_fixture.h"
#include "support/script_model.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr double kNoteOneHz = 1193182.0 / (1193180 / 65.406);

// A run with a wrong key or a wrong line at every wait that has them.
ScriptChoices stubbornPlayer() {
  ScriptChoices c;
  c.ignoredAtThree = {"1", "2", "x"};
  c.echoed = {"q", "7"};
  c.answer = "Y";
  c.beforeSurrender = {"a", "y", "b", "Y"};
  c.beforeYes = {"n", "q", "N"};
  // "e" comes too early for its task and is thrown away; so are the capitals.
  c.taskKeys = {"i", "I", "x", " ", "S", "s", "e", "w", "e", "A", "a", "r", " ", "t", "o", " "};
  c.wrongObey = {"Obey", "OBEY", "obey."};
  c.wrongForever = {"Forever"};
  c.wrongNothing = {"loop nothing forever", "Loop Nothing  Forever"};
  c.beforeEscape = {"\r", "q", " "};
  return c;
}

// The noise played, then a mistyped line and the Word of Undeniability.
ScriptChoices betrayingPlayer() {
  ScriptChoices c;
  c.answer = "n";
  c.playNoise = true;
  c.launchLine = "Launch alpha routine";
  c.undeniability = {"n", "N", "Y", "n", "y"};
  return c;
}

// Stretches of sound: from the first to the last sample louder than
// `level`, with quiet gaps shorter than `gap` seconds bridged.
std::vector<std::pair<double, double>> soundSpans(const std::vector<int16_t>& samples, int rate,
                                                  double gap) {
  std::vector<std::pair<double, double>> spans;
  constexpr int kLevel = 1000;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) < kLevel) continue;
    const double t = static_cast<double>(i) / rate;
    if (spans.empty() || t - spans.back().second > gap)
      spans.push_back({t, t});
    else
      spans.back().second = t;
  }
  return spans;
}

class ScriptE2e : public E2eTest {
 protected:
  std::vector<std::string> withSnapshots(const std::string& timeScale,
                                         const std::string& every = "") const {
    auto arguments = headless(timeScale);
    arguments.push_back("--wav=" + wavPath().string());
    if (!every.empty()) arguments.push_back("--snapshot-every=" + every);
    return arguments;
  }
  fs::path wavPath() const { return dir_ / "run.wav"; }

  // The whole transcript, calibration counts masked; a difference is shown
  // as its first line, since a run has thousands.
  void expectTranscript(const std::vector<std::string>& expected) const {
    const auto run = withCountsMasked(texts());
    const auto differ = std::mismatch(run.begin(), run.end(), expected.begin(), expected.end());
    EXPECT_TRUE(differ.first == run.end() && differ.second == expected.end())
        << "transcript line " << differ.first - run.begin() + 1 << ": \""
        << (differ.first == run.end() ? "<end>" : *differ.first) << "\", expected \""
        << (differ.second == expected.end() ? "<end>" : *differ.second) << "\"";
  }

  // Every pause between its bounds, measured on the transcript's stamps.
  void expectPauses(const ScriptModel& model) const {
    const auto lines = readTranscript(transcriptPath().string());
    ASSERT_EQ(lines.size(), model.lines.size());
    // The stamps have three decimals; a shared machine may hold the script
    // up a little between the end of a pause and the next row (at 20 times
    // speed, 0.5 s is 25 ms), and so does a sanitized build clearing the
    // screen. A pause a whole second out is still caught. A sanitized build
    // on a loaded host may also wake the idle script late after its sleep,
    // and its snapshots of a typed line's keys hold the script up to most
    // of a second (1.58 s seen under ThreadSanitizer), as the recording
    // tests allow for.
#ifdef ZIMBROOK_SANITIZED
    constexpr double kHeldUp = 3.0;
#else
    constexpr double kHeldUp = 0.5;
#endif
    constexpr double kStamp = 0.0015;
    int checked = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      const ScriptModel::Line& line = model.lines[i];
      if (!line.shortest) continue;
      const double gap = lines[i + 1].seconds() - lines[i].seconds();
      EXPECT_GE(gap, *line.shortest - kStamp) << "after \"" << line.text << "\"";
      if (line.longest) {
        EXPECT_LE(gap, *line.longest + kHeldUp) << "after \"" << line.text << "\"";
        ++checked;
      }
    }
    EXPECT_GT(checked, 50);
  }

  // The first snapshot, in order, with a row that begins with `text` (a
  // dot or a circle may have been drawn further along the row).
  std::optional<std::string> firstShowing(const std::string& text) const {
    for (const std::string& name : snapshotNames())
      for (const std::string& row : screenText(snapshotDir() / name, std::nullopt))
        if (row.starts_with(text)) return name;
    return std::nullopt;
  }

  std::vector<uint32_t> pixelsOf(const std::string& name) const {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    std::string error;
    EXPECT_TRUE(readPng((snapshotDir() / name).string(), width, height, rgb, &error)) << error;
    EXPECT_EQ(rgb.size(), 640u * 350u);
    return rgb;
  }
};

std::vector<std::string> trimmed(std::vector<std::string> rows) {
  for (std::string& r : rows) r.erase(r.find_last_not_of(' ') + 1);
  rows.resize(25);
  return rows;
}

// Whether the cell under pixel (x, y) holds a character in `screen`.
bool inText(const std::vector<std::string>& screen, int x, int y) {
  const int row = y / 14, column = x / 8;
  return row < static_cast<int>(screen.size()) && screen[row][column] != ' ';
}

TEST_F(ScriptE2e, GateToCreditsTakesOnlyTheRightKeysAndLines) {
  const ScriptModel model = modelRun(stubbornPlayer());
  const ChildResult result = runChild(kBinary, withSnapshots("20"), model.keys);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(result.out, "");
  expectTranscript(model.texts());
  expectPauses(model);

  // The last picture is the credits page, the name ending in column 56.
  const auto names = snapshotNames();
  ASSERT_FALSE(names.empty());
  const auto credits = screenText(snapshotDir() / names.back(), kLightGrey);
  EXPECT_EQ(credits, trimmed(model.wait("credits").screen));
  EXPECT_EQ(credits[11].size(), 56u);
  EXPECT_TRUE(credits[11].ends_with("- Corwin Halvey"));

  // The polka dots, seen as the noise wait takes its key (the rows printed
  // after them read clean): pixels in the text colour.
  const auto atNoise =
      firstShowing("Hmph.  In that case, the Horrific Noises of Eeriness will haunt you!");
  ASSERT_TRUE(atNoise) << "no snapshot at the noise wait";
  {
    const auto& screen = model.wait("noise").screen;
    const auto rgb = pixelsOf(*atNoise);
    ASSERT_EQ(rgb.size(), 640u * 350u);
    // Dots may fall on text or next to each other; where nothing was
    // printed they are all that can be lit.
    int dots = 0;
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) {
        const uint32_t p = rgb[y * 640 + x];
        ASSERT_TRUE(p == kBlack || p == kLightGrey) << x << "," << y;
        dots += p != kBlack && !inText(screen, x, y);
      }
    EXPECT_GE(dots, 1);
    EXPECT_LE(dots, 100);
  }

  // After the circles, as the surrender question takes its first key: the
  // big circle is rubbed out and the flashes are over; white is only the
  // bursts' outlines, grey only text and what is left of the dots.
  const auto atSurrender = firstShowing("(Say `Y' or `N'.)");
  ASSERT_TRUE(atSurrender) << "no snapshot at the surrender question";
  {
    const auto& screen = model.wait("do you surrender").screen;
    const auto rgb = pixelsOf(*atSurrender);
    ASSERT_EQ(rgb.size(), 640u * 350u);
    size_t white = 0, dots = 0;
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) {
        const uint32_t p = rgb[y * 640 + x];
        ASSERT_TRUE(p == kBlack || p == kLightGrey || p == kWhite) << x << "," << y;
        dots += p == kLightGrey && !inText(screen, x, y);
        white += p == kWhite;
      }
    EXPECT_LE(dots, 100u);
    // 15 bursts of outlines up to radius 30 light far fewer pixels than the
    // 400 outlines of the big circle would.
    EXPECT_GT(white, 0u);
    EXPECT_LT(white, 15u * 30 * 8 * 30);
  }

  // The beep is a quarter note when the noise was skipped.
  std::string error;
  const auto wav = readWav(wavPath().string(), &error);
  ASSERT_TRUE(wav) << error;
  const auto spans = soundSpans(wav->samples, wav->sampleRate, 0.1);
  ASSERT_EQ(spans.size(), 1u) << "only the beep sounds";
  EXPECT_NEAR(spans[0].second - spans[0].first, 262 * 2048 / kTimerHz, 0.02);
  EXPECT_NEAR(toneFrequency(wav->samples, wav->sampleRate, spans[0].first, spans[0].second),
              kNoteOneHz, 1.0);
}

TEST_F(ScriptE2e, NoisePlaysWhenNoKeyComesAndTheBetrayalEndsInLowercaseYes) {
  const ScriptModel model = modelRun(betrayingPlayer());
  const size_t held = model.wait("noise").keysBefore;
  // Snapshots on the clock that find the writer busy replace each other,
  // so the pause under the dying line (2 to 3 s) must outlast a few of the
  // writer's pictures: a sanitized writer on a loaded machine takes some
  // 0.1 s of real time for one, longer than that pause at 25 times speed.
#ifdef ZIMBROOK_SANITIZED
  const std::string timeScale = "12";
#else
  const std::string timeScale = "25";
#endif
  ChildProcess child;
  ASSERT_TRUE(start(child, withSnapshots(timeScale, "0.5")));
  // Nothing more is typed until the noise is over.
  ASSERT_TRUE(child.write(model.keys.substr(0, held)));
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  const std::string afterNoise =
      "Haha!  I've gotten you good now!  Run for your life, helpless irritatee!";
  while (lastText() != afterNoise && child.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(lastText(), afterNoise);
  ASSERT_TRUE(child.write(model.keys.substr(held)));
  const ChildResult result = child.wait(240s);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  expectTranscript(model.texts());

  // The dying line on row 12, the cries on row 13 below it.
  const auto dying = firstShowing("No...no...I cannot die!  I must stay alive!");
  ASSERT_TRUE(dying) << "no snapshot during the pause under the line";
  const auto underTheLine = model.screenAt("under the dying line");
  EXPECT_EQ(underTheLine[11], std::string(75, '_'));
  EXPECT_EQ(screenText(snapshotDir() / *dying, kLightGrey), underTheLine);

  // The White Line's rows once it is erased, at the last pause of its scene:
  // row 3 blank, the pleas on rows 4 to 13.
  const auto erased = firstShowing("All right.  Ahem.");
  ASSERT_TRUE(erased) << "no snapshot at the end of the White Line";
  const auto afterTheLine = model.screenAt("the White Line erased");
  EXPECT_EQ(afterTheLine[2], "");
  EXPECT_EQ(afterTheLine[12], "All right.  Ahem.");
  EXPECT_EQ(screenText(snapshotDir() / *erased, kLightGrey), afterTheLine);

  // The two noise strings, one after the other, then the beep as a 1/64 note.
  std::string error;
  const auto wav = readWav(wavPath().string(), &error);
  ASSERT_TRUE(wav) << error;
  const auto spans = soundSpans(wav->samples, wav->sampleRate, 0.1);
  ASSERT_GE(spans.size(), 2u);
  // From the first note's start to the last note's end; only the last
  // note's gap is missing. A host that held the script up for longer than
  // the note queue lasts adds silence to the tune, which then ends later,
  // but every note still sounds for its whole length: 3627 of the ticks,
  // and a little more, since the timer finishes the half wave it is in when
  // a note ends (the lowest notes' halves cover their 2-tick gaps).
  const double tick = 2048 / kTimerHz;
  const double noiseStart = spans[0].first;
  const double noiseEnd = spans[spans.size() - 2].second;
  EXPECT_GT(noiseEnd - noiseStart, (3485 + 576 - 3) * tick - 0.005);
  double sounding = 0;
  // A note's own edges dip below the level for a few samples only.
  for (const auto& [from, to] : soundSpans(wav->samples, wav->sampleRate, tick / 2))
    if (from >= noiseStart && to <= noiseEnd) sounding += to - from;
  // A tick more or less per note would be 95 ticks (0.16 s) out.
  EXPECT_GT(sounding, 3627 * tick - 0.005);
  EXPECT_LT(sounding, 3627 * tick + 0.06);
  const auto& beep = spans.back();
  EXPECT_LT(beep.second - beep.first, 18 * tick);
  EXPECT_GT(beep.second - beep.first, 10 * tick);
}

// --- The end of piped input at each wait ----------------------------------------

class ScriptEndOfInput : public ScriptE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScriptEndOfInput, EndsTheRunWhereItWaits) {
  const ScriptModel model = modelRun(stubbornPlayer());
  const ScriptModel::Wait& wait = model.wait(GetParam());
  // Half a typed line is left on its row when the input ends there.
  const std::string typed = wait.lineInput ? model.keys.substr(wait.keysBefore, 4) : "";
  const ChildResult result =
      runChild(kBinary, headless("100"), model.keys.substr(0, wait.keysBefore) + typed);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  auto expected = model.texts();
  expected.resize(wait.linesBefore);
  auto run = withCountsMasked(texts());
  if (!wait.lineInput) {
    EXPECT_EQ(result.out, "");
    expectTranscript(expected);
    return;
  }
  // A typed line is error 62, reported on standard output.
  const std::string report =
      "Input past end of file in module ZIMBROOK at address [0-9A-F]{4}:[0-9A-F]{4}";
  EXPECT_TRUE(std::regex_match(result.out, std::regex("\n" + report + "\n"))) << result.out;
  ASSERT_EQ(run.size(), expected.size() + 3) << ::testing::PrintToString(run);
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + expected.size()), expected);
  EXPECT_EQ(run[expected.size()], "");
  EXPECT_TRUE(std::regex_match(run[expected.size() + 1], std::regex(report)))
      << run[expected.size() + 1];
  EXPECT_TRUE(run.back().ends_with(typed)) << run.back();
}

INSTANTIATE_TEST_SUITE_P(E2e, ScriptEndOfInput,
                         ::testing::Values("first key of the line scene", "the fatal 3",
                                           "yes or no", "noise", "do you surrender",
                                           "surrender at last", "key to continue", "key to begin",
                                           "launch line", "task Press `I'.",
                                           "task Press the spacebar again.", "obey", "forever",
                                           "loop nothing forever", "escape", "credits"),
                         [](const auto& test) {
                           std::string name;
                           for (const char* p = test.param; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// --- Midnight ---------------------------------------------------------------------

// The time of day goes back to 0 at midnight. A run that starts just before
// it counts its second and keeps every pause as on any other night.
struct MidnightCase {
  const char* name;
  const char* startsAt;  // ZIMBROOK_TIME_OF_DAY
};

class ScriptPastMidnight : public ScriptE2e, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(ScriptPastMidnight, CountsAndPausesAsOnAnyOtherNight) {
  const ScriptModel model = modelRun(stubbornPlayer());
  setenv("ZIMBROOK_TIME_OF_DAY", GetParam().startsAt, 1);
  const ChildResult result = runChild(kBinary, headless("20"), model.keys);
  unsetenv("ZIMBROOK_TIME_OF_DAY");
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  expectTranscript(model.texts());
  expectPauses(model);
  // The count is of one second's passes, not cut short or run on.
  const auto run = texts();
  const auto report = std::find_if(run.begin(), run.end(), [](const std::string& t) {
    return t.starts_with("Variable x& is ");
  });
  ASSERT_NE(report, run.end());
  EXPECT_GT(std::stod(report->substr(15)), 10000) << *report;
}

INSTANTIATE_TEST_SUITE_P(
    E2e, ScriptPastMidnight,
    ::testing::Values(
        // The count starts at once and lasts a second: midnight comes half way.
        MidnightCase{"DuringTheCalibration", "23:59:59.5"},
        // The two-second pause after "I hate 3's." ends at 23:59:58 and the
        // five-second one after it spans midnight.
        MidnightCase{"DuringAWholeSecondPause", "23:59:55.5"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Floods of wrong input -------------------------------------------------------

std::vector<std::string> repeated(std::vector<std::string> pattern, size_t times) {
  std::vector<std::string> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

TEST_F(ScriptE2e, FloodsOfWrongInputKeepEveryWaitInItsPlace) {
  // Thousands of silent wrong keys, and hundreds of answers that each print
  // a row, so the screen scrolls many times over.
  ScriptChoices c;
  c.ignoredAtThree = repeated({"1", "2", "x", "\r"}, 1000);
  c.echoed = repeated({"q", "7", "-"}, 60);
  c.beforeSurrender = repeated({"a", "y", "Q", "!"}, 30);
  c.beforeYes = repeated({"n", "q", "N", "\x1b"}, 40);
  c.launchLine = "launch Alpha Routine";
  c.undeniability = repeated({"n", "N", "Y", "x"}, 100);
  c.undeniability.push_back("y");
  for (const KeyTask& task : kKeyTasks) {
    const auto wrong = repeated({"E", "\r", "."}, 200);
    c.taskKeys.insert(c.taskKeys.end(), wrong.begin(), wrong.end());
    c.taskKeys.push_back(task.key);
  }
  c.wrongObey = repeated({"Obey", "obey.", "o bey", ""}, 25);
  c.wrongForever = repeated({"forevr", "FOREVER"}, 25);
  c.wrongNothing = repeated({"Loop Nothing", "loop nothing forever"}, 25);
  c.beforeEscape = repeated({"\r", "q", "\x1a", " "}, 2000);
  const ScriptModel model = modelRun(c);
  ASSERT_GT(model.keys.size(), 20000u);

  const ChildResult result = runChild(
      kBinary, {"--display=none", "--time-scale=200", "--transcript=" + transcriptPath().string()},
      model.keys, 180s);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(result.out, "");
  expectTranscript(model.texts());
}

}  // namespace
}  // namespace zimbrook
