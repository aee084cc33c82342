// Recording a run must not change it: the same keys, typed ahead, through
// the whole trust path with and without snapshots, on the real binary.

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
// copies of the screen and a shared machine. A sanitized build copies the
// screen many times slower, some 1.5 ms of real time a key when keys come
// faster than the writer takes them; a typed line adds up to most of a
// second there, and with snapshots on the clock (at this speed 400 a real
// second, more than a sanitized writer encodes) the queue fills and holds
// the script as a flood does.
#ifdef ZIMBROOK_SANITIZED
constexpr double kAllowed = 3.0;
#else
constexpr double kAllowed = 0.05;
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
  const std::string misfits = lastOfTries([&] {
    fs::remove_all(keyedDir);
    fs::remove_all(clockedDir);
    plain = record("plain", model.keys, {});
    keyed = record("keyed", model.keys, {"--snapshots=" + keyedDir.string()});
    clocked = record("clocked", model.keys,
                     {"--snapshots=" + clockedDir.string(), "--snapshot-every=0.05"});
    const std::string withKeys = timeMisfits(plain, keyed, model, kAllowed);
    const std::string onTheClock = timeMisfits(plain, clocked, model, kAllowed);
    return (withKeys.empty() ? "" : "with snapshots:\n" + withKeys) +
           (onTheClock.empty() ? "" : "with snapshots on the clock too:\n" + onTheClock);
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

}  // namespace
}  // namespace zimbrook
