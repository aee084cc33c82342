// Recording a run must not change it: the same keys, typed ahead, through
// the whole trust path with and without snapshots, on the real binary.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "machine/program_clock.h"
#include "support/e2e_fixture.h"
#include "support/script_model.h"

namespace zimbrook {
namespace {

// How far a line may move against the run that records nothing: 0.05 s of
// program time, at 20 times speed 2.5 ms of real time, for the recorder's
// copies of the screen and a shared machine. A line that waited on the
// clock may move by a tick more: the time of day's whole seconds change on
// the clock's ticks, and where each run began within its second decides on
// which tick a wait for one ends. A sanitized build copies the screen many
// times slower, some 1.5 ms of real time a key when keys come faster than
// the writer takes them; a typed line adds up to most of a second there,
// and with snapshots on the clock (at this speed 400 a real second, more
// than a sanitized writer encodes) the queue fills and holds the script as
// a flood does.
#ifdef ZIMBROOK_SANITIZED
constexpr double kAllowed = 3.0;
#else
constexpr double kAllowed = 0.05;
#endif

// A row the White Line or the dying line leaves as it grows or shrinks.
bool drawnLine(const std::string& text) {
  return !text.empty() && text.find_first_not_of('_') == std::string::npos;
}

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

  // The recorded run's lines at the plain run's times, each timed from the
  // end of the whole-second pause before it, where the two runs meet the
  // time of day again (they began at different points of its second).
  // Calibrated delays (the growing lines, the dots, the circles) last as
  // long as the calibration measured, which differs from run to run however
  // they are recorded: the lines after one are left out until the next
  // pause ends.
  static void expectSameTimes(const std::vector<TranscriptLine>& plain,
                              const std::vector<TranscriptLine>& recorded, const ScriptModel& model,
                              const std::string& what) {
    ASSERT_EQ(withCountsMasked(textsOf(recorded)), withCountsMasked(textsOf(plain))) << what;
    ASSERT_EQ(plain.size(), model.lines.size());
    size_t start = 0;
    bool afterDelays = false;
    int compared = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
      const ScriptModel::Line* before = i > 0 ? &model.lines[i - 1] : nullptr;
      if (before && before->longest) {
        start = i;
        afterDelays = false;
      }
      afterDelays = afterDelays || (before && before->shortest && !before->longest) ||
                    drawnLine(plain[i].text);
      if (afterDelays) continue;
      const double expected = plain[i].seconds() - plain[start].seconds();
      const double seen = recorded[i].seconds() - recorded[start].seconds();
      const bool waitedOnTheClock = expected > kTickSeconds / 2;
      EXPECT_NEAR(seen, expected, kAllowed + (waitedOnTheClock ? kTickSeconds : 0))
          << what << ", line " << i + 1 << " \"" << plain[i].text << "\", "
          << "from line " << start + 1 << " \"" << plain[start].text << "\"";
      ++compared;
    }
    EXPECT_GT(compared, 120) << what;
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
  const std::string keyedDir = (dir_ / "keyed").string();
  const std::string clockedDir = (dir_ / "clocked").string();
  const auto plain = record("plain", model.keys, {});
  const auto keyed = record("keyed", model.keys, {"--snapshots=" + keyedDir});
  const auto clocked =
      record("clocked", model.keys, {"--snapshots=" + clockedDir, "--snapshot-every=0.05"});
  ASSERT_EQ(withCountsMasked(textsOf(plain)), model.texts());

  expectSameTimes(plain, keyed, model, "with snapshots");
  expectSameTimes(plain, clocked, model, "with snapshots on the clock too");
  // Most keys find the screen changed; on the clock come many more.
  expectSnapshotsComplete(keyedDir, 40);
  expectSnapshotsComplete(clockedDir, 200);
}

}  // namespace
}  // namespace zimbrook
