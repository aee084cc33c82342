// Recording a run must not change it: the same keys, typed ahead, through
// the whole trust path with and without snapshots, on the real binary; and
// the comparison of the runs' times on its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/run_times.h"
#include "support/script_model.h"

namespace zimbrook {
namespace {

// How far a line may move against the run that records nothing: 0.05 s of
// program time, at 20 times speed 2.5 ms of real time, for the recorder's
// copies of the screen. A shared machine holds one run or the other up now
// and then, by a few milliseconds of real time (up to 10 seen on two busy
// cores, 0.2 s of program time here): two such steps in a run, each up to
// 0.25 s, are let through, and a try with more is tried again; only lines
// that miss in every try fail the test. A recorder that held the script up
// a quarter of a millisecond at every key that changed the screen moves
// the lines after the tasks and after the typed lines in four steps, the
// same lines every time. A sanitized build copies the screen many times
// slower, some 1.5 ms of real time a key when keys come faster than the
// writer takes them; a typed line adds up to most of a second there, and
// with snapshots on the clock (at this speed 400 a real second, more than
// a sanitized writer encodes) the queue fills and holds the script as a
// flood does.
#ifdef ZIMBROOK_SANITIZED
constexpr TimeTolerance kTolerance{.allowed = 3.0, .heldUp = 0.25, .holdUps = 2};
#else
constexpr TimeTolerance kTolerance{.allowed = 0.05, .heldUp = 0.25, .holdUps = 2};
#endif

class RecordingE2e : public E2eTest {
 protected:
  std::vector<TranscriptLine> record(const std::string& name, const std::string& keys,
                                     std::vector<std::string> options) const {
    const fs::path transcript = dir_ / (name + ".txt");
    std::vector<std::string> arguments = {"--display=none", "--time-scale=20",
                                          "--transcript=" + transcript.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const ChildResult result = runChild(kBinary, arguments, keys, 120s);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << name << ": " << result.describe();
    EXPECT_EQ(result.err, "") << name;
    return readTranscript(transcript.string());
  }

  // 0001.png up to the last with none missing, each a whole picture.
  void expectSnapshotsComplete(const fs::path& folder, size_t least) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
      names.push_back(entry.path().filename().string());
    }
    // 10000.png comes after 9999.png.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    EXPECT_GE(names.size(), least) << folder;
    for (size_t i = 0; i < names.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%04zu.png", i + 1);
      ASSERT_EQ(names[i], expected) << folder;
      int width = 0, height = 0;
      std::vector<uint32_t> rgb;
      std::string error;
      ASSERT_TRUE(readPng((folder / names[i]).string(), width, height, rgb, &error)) << error;
      ASSERT_EQ(width, 640) << names[i];
      ASSERT_EQ(height, 350) << names[i];
    }
  }
};

TEST_F(RecordingE2e, SnapshotsLeaveTheTimesOfTheRunAsTheyWere) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const fs::path keyedDir = dir_ / "keyed";
  const fs::path clockedDir = dir_ / "clocked";
  std::vector<TranscriptLine> plain, keyed, clocked;
  const std::string misfits = repeatedMisfits([&] {
    fs::remove_all(keyedDir);
    fs::remove_all(clockedDir);
    plain = record("plain", model.keys, {});
    keyed = record("keyed", model.keys, {"--snapshots=" + keyedDir.string()});
    clocked = record("clocked", model.keys,
                     {"--snapshots=" + clockedDir.string(), "--snapshot-every=0.05"});
    Misfits found;
    for (const auto& [name, seen] : timeMisfits(plain, keyed, model, kTolerance))
      found["with snapshots: " + name] = "with snapshots: " + seen;
    for (const auto& [name, seen] : timeMisfits(plain, clocked, model, kTolerance))
      found["on the clock too: " + name] = "with snapshots on the clock too: " + seen;
    return found;
  });
  ASSERT_EQ(withCountsMasked(textsOf(plain)), model.texts());
  ASSERT_EQ(withCountsMasked(textsOf(keyed)), model.texts());
  ASSERT_EQ(withCountsMasked(textsOf(clocked)), model.texts());
  EXPECT_EQ(misfits, "");
  // Most keys find the screen changed; on the clock come many more, as
  // many as the writer takes (a sanitized one on a loaded machine some ten
  // a real second).
  expectSnapshotsComplete(keyedDir, 40);
#ifdef ZIMBROOK_SANITIZED
  expectSnapshotsComplete(clockedDir, 80);
#else
  expectSnapshotsComplete(clockedDir, 200);
#endif
}

// --- The comparison of two runs' times ----------------------------------------

// A whole run's transcript as the model has it: each pause as long as its
// middle, every other line a millisecond after the one before.
std::vector<TranscriptLine> modelTimes(const ScriptModel& model) {
  std::vector<TranscriptLine> lines;
  double seconds = 0;
  for (const ScriptModel::Line& line : model.lines) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", seconds);
    lines.push_back({stamp, line.text});
    seconds += line.shortest ? (*line.shortest + line.longest.value_or(*line.shortest)) / 2 : 0.001;
  }
  return lines;
}

// Line `number` (from 1, as the comparison names them) and every one after
// it `by` seconds later, as when a run is held up just before it.
void heldUpAt(std::vector<TranscriptLine>& lines, size_t number, double by) {
  for (size_t i = number - 1; i < lines.size(); ++i) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f", lines[i].seconds() + by);
    lines[i].stamp = stamp;
  }
}

// The tasks' lines (481 to 494) come one key after another with nothing
// timed between them, as most of a run's lines do after a key.
TEST(RunTimes, AFewHoldUpsOfABusyMachineAreLetThroughButNotARecorderThatHoldsUpEveryKey) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const std::vector<TranscriptLine> plain = modelTimes(model);
  ASSERT_EQ(model.lines[479].text, "Press `I'.");
  // As the recording test has them at 20 times speed.
  constexpr TimeTolerance kLines{.allowed = 0.05, .heldUp = 0.25, .holdUps = 2};
  EXPECT_EQ(timeMisfits(plain, plain, model, kLines), Misfits{});

  std::vector<TranscriptLine> twice = plain;
  heldUpAt(twice, 484, 0.2);
  heldUpAt(twice, 490, -0.1);  // the plain run held up
  EXPECT_EQ(timeMisfits(plain, twice, model, kLines), Misfits{});
  std::vector<TranscriptLine> thrice = twice;
  heldUpAt(thrice, 510, 0.08);
  EXPECT_EQ(timeMisfits(plain, thrice, model, kLines).size(), 6u + 5u + 2u)
      << "the lines from 484 to 489, from 490 to 494 and from 510 to 511";

  std::vector<TranscriptLine> once = plain;
  heldUpAt(once, 484, 0.35);
  EXPECT_TRUE(timeMisfits(plain, once, model, kLines).contains("line 0484 late"))
      << "further than a busy machine holds a run up";

  // A recorder that holds the script up a millisecond of real time at each
  // key, at 20 times speed: each task's line later than the one before by
  // less than a line may move, the last of them far later.
  std::vector<TranscriptLine> drifting = plain;
  for (size_t number = 481; number <= 494; ++number) heldUpAt(drifting, number, 0.02);
  const Misfits drifted = timeMisfits(plain, drifting, model, kLines);
  EXPECT_TRUE(drifted.contains("line 0494 late")) << ::testing::PrintToString(drifted);
}

TEST(RunTimes, OnlyWhatEveryTryFindsIsAMisfit) {
  std::vector<Misfits> tries = {{{"a", "A"}, {"b", "B"}}, {{"b", "B"}, {"c", "C"}}, {{"b", "B2"}}};
  size_t tried = 0;
  EXPECT_EQ(repeatedMisfits([&] { return tries[tried++]; }), "B2\n");
  EXPECT_EQ(tried, 3u);

  tries = {{{"a", "A"}}, {{"c", "C"}}, {{"a", "A"}}};
  tried = 0;
  EXPECT_EQ(repeatedMisfits([&] { return tries[tried++]; }), "");
  EXPECT_EQ(tried, 2u) << "nothing the first try found came again";

  tries = {{}, {{"a", "A"}}, {{"a", "A"}}};
  tried = 0;
  EXPECT_EQ(repeatedMisfits([&] { return tries[tried++]; }), "");
  EXPECT_EQ(tried, 1u);
}

}  // namespace
}  // namespace zimbrook
