// The program when its surroundings fail: outputs that cannot be written
// or fill the disk, a snapshot folder of an earlier run, standard files
// that are closed or unreadable, and SIGTERM at any moment. Each ends with a
// clear message (or quietly where that is the documented behaviour), a
// known exit status, and outputs that are whole.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/script_model.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

// Keys that take a run through the calibration and the gate to its end.
const std::string kShortRun = "x1";
const std::vector<std::string> kShortRunTexts = concat(kUpToGate, {"1"});

class FaultE2e : public E2eTest {
 protected:
  fs::path wavPath() const { return dir_ / "run.wav"; }

  // Every picture in the folder decodes to the whole screen, none is left
  // half written, and they are numbered from 0001 with no gap.
  void expectWholeSnapshots() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(snapshotDir(), ec))
      EXPECT_EQ(entry.path().extension(), ".png") << "left behind: " << entry.path();
    const auto names = snapshotNames();
    for (size_t i = 0; i < names.size(); ++i) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "%04zu.png", i + 1);
      EXPECT_EQ(names[i], expected);
      screenText(snapshotDir() / names[i], std::nullopt);
    }
  }

  // Every line whole: a stamp, a tab, the row, a newline at the very end.
  void expectWholeTranscript() const {
    const std::string text = readFile(transcriptPath());
    if (text.empty()) return;
    EXPECT_EQ(text.back(), '\n') << "the transcript ends in the middle of a line";
    static const std::regex line("[0-9]+\\.[0-9]{3}\t[^\n]*\n");
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string one = text.substr(at, end == std::string::npos ? end : end - at + 1);
      EXPECT_TRUE(std::regex_match(one, line)) << "not a whole line: " << one;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }

  void expectWholeWav() const {
    std::string error;
    EXPECT_TRUE(readWav(wavPath().string(), &error)) << error;
  }
};

// --- Outputs that cannot be written at the start ------------------------------

struct UnwritableCase {
  const char* name;
  // The option, with {dir} for the test's folder.
  std::string option;
  std::string mentions;
};

class FaultUnwritable : public FaultE2e, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(FaultUnwritable, StopsTheRunBeforeItStartsNamingTheFile) {
  const UnwritableCase& c = GetParam();
  std::ofstream(dir_ / "a-file") << "not a folder";
  const std::string option = std::regex_replace(c.option, std::regex("\\{dir\\}"), dir_.string());
  const ChildResult result = runChild(
      kBinary, {"--display=none", "--transcript=" + transcriptPath().string(), option}, kShortRun);
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string named = std::regex_replace(c.mentions, std::regex("\\{dir\\}"), dir_.string());
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  EXPECT_EQ(messages(result.err), 1u) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(texts().empty()) << "the run started";
}

// /sys takes no new files, even from root.
INSTANTIATE_TEST_SUITE_P(
    E2e, FaultUnwritable,
    ::testing::Values(UnwritableCase{"WavInAMissingFolder", "--wav={dir}/missing/run.wav",
                                     "{dir}/missing/run.wav"},
                      UnwritableCase{"WavWithoutPermission", "--wav=/sys/zimbrook-test.wav",
                                     "/sys/zimbrook-test.wav: Permission denied"},
                      UnwritableCase{"WavOnAFullDevice", "--wav=/dev/full", "/dev/full"},
                      UnwritableCase{"SnapshotsUnderAFile", "--snapshots={dir}/a-file/pictures",
                                     "{dir}/a-file/pictures"},
                      UnwritableCase{"SnapshotsWithoutPermission", "--snapshots=/sys/zimbrook-test",
                                     "/sys/zimbrook-test"},
                      UnwritableCase{"SnapshotsOnAFile", "--snapshots={dir}/a-file",
                                     "{dir}/a-file"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FaultE2e, ATranscriptThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  for (const std::string& path :
       {std::string("/sys/zimbrook-test.txt"), (dir_ / "missing/t.txt").string()}) {
    const ChildResult result =
        runChild(kBinary, {"--display=none", "--transcript=" + path}, kShortRun);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write the transcript " + path), std::string::npos)
        << result.err;
  }
}

// --- A snapshot folder of an earlier run -------------------------------------------

TEST_F(FaultE2e, AFolderWithEarlierSnapshotsIsRefusedAndLeftAsItIs) {
  fs::create_directories(snapshotDir());
  for (const char* earlier : {"0001.png", "12345.png"}) {
    std::ofstream(snapshotDir() / earlier) << "an earlier run's picture";
    const ChildResult result = run(kShortRun);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find(snapshotDir().string()), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(earlier), std::string::npos) << result.err;
    EXPECT_EQ(readFile(snapshotDir() / earlier), "an earlier run's picture");
    fs::remove(snapshotDir() / earlier);
  }
}

TEST_F(FaultE2e, AFolderWithOtherFilesOrNoneAtAllIsUsed) {
  fs::create_directories(snapshotDir());
  for (const char* other : {"notes.txt", "cover.png", "001.png", "0001.png.txt"})
    std::ofstream(snapshotDir() / other) << "kept";
  ChildResult result = run(kShortRun);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_EQ(readFile(snapshotDir() / "notes.txt"), "kept");
  EXPECT_TRUE(fs::exists(snapshotDir() / "0001.png"));

  fs::remove_all(snapshotDir());
  result = run(kShortRun);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_TRUE(fs::exists(snapshotDir() / "0001.png")) << "a missing folder is made";
}

// --- A disk that fills up during the run ---------------------------------------------

struct DiskFullCase {
  const char* name;
  std::string option;  // {dir} for the test's folder
  long limit;          // bytes any one file may hold
  std::string mentions;
};

class FaultDiskFull : public FaultE2e, public ::testing::WithParamInterface<DiskFullCase> {};

// The file size limit stands in for a full disk: the write that meets it
// fails, as on a full disk, and the program ignores SIGXFSZ.
TEST_P(FaultDiskFull, SaysSoOnceRunsOnAndKeepsWhatWasWritten) {
  const DiskFullCase& c = GetParam();
  const std::string option = std::regex_replace(c.option, std::regex("\\{dir\\}"), dir_.string());
  const ChildResult result = runChild("/usr/bin/prlimit",
                                      {"--fsize=" + std::to_string(c.limit), "--", kBinary,
                                       "--display=none", "--time-scale=20", option},
                                      kShortRun);
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, 3) << "the recording is incomplete: " << result.err;
  const std::string named = std::regex_replace(c.mentions, std::regex("\\{dir\\}"), dir_.string());
  EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
  EXPECT_EQ(messages(result.err), 1u) << result.err;
  if (option.starts_with("--transcript")) {
    expectWholeTranscript();
    const auto written = withCountsMasked(texts());
    ASSERT_LT(written.size(), kShortRunTexts.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), kShortRunTexts.begin()))
        << "the transcript is the run's up to where it stops";
  }
  if (option.starts_with("--wav")) {
    expectWholeWav();
    EXPECT_LE(fs::file_size(wavPath()), static_cast<uintmax_t>(c.limit));
  }
  if (option.starts_with("--snapshots")) expectWholeSnapshots();
}

INSTANTIATE_TEST_SUITE_P(
    E2e, FaultDiskFull,
    ::testing::Values(DiskFullCase{"Transcript", "--transcript={dir}/transcript.txt", 300,
                                   "writing the transcript {dir}/transcript.txt failed"},
                      // A quarter of a second of sound, and a byte.
                      DiskFullCase{"Wav", "--wav={dir}/run.wav", 44 + 24001,
                                   "the sound recording {dir}/run.wav failed"},
                      // Less than any picture takes.
                      DiskFullCase{"Snapshots", "--snapshots={dir}/snapshots", 2000,
                                   "{dir}/snapshots/0001.png"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Standard input and output ----------------------------------------------------

TEST_F(FaultE2e, StandardInputThatIsAFolderIsRefused) {
  ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.start(kBinary, {"--display=none"}, ChildInput::file(dir_.string()), &error))
      << error;
  const ChildResult result = child.wait(20s);
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("standard input"), std::string::npos) << result.err;
}

// An error report goes to standard output when it is redirected. Closed or
// a pipe nobody reads, the report is lost quietly and the run ends as it
// would: the status, the transcript and standard error are as ever.
TEST_F(FaultE2e, AReportWithNowhereToGoIsLostQuietly) {
  const ScriptModel model = modelRun({});
  const ScriptModel::Wait& launch = model.wait("launch line");
  // The input ends half way through a typed line: error 62.
  const std::string keys = model.keys.substr(0, launch.keysBefore) + "Laun";
  const std::string zimbrook = "'" + kBinary + "' --display=none --time-scale=100 --transcript='" +
                               transcriptPath().string() + "'";
  for (const std::string& shell :
       {zimbrook + " >&-; echo \"status $?\" >&2",
        "{ sleep 0.5; " + zimbrook + "; echo \"status $?\" >&2; } | true"}) {
    const ChildResult result = runChild("/bin/sh", {"-c", shell}, keys, 120s);
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.err, "status 0\n") << shell;
    expectWholeTranscript();
    const auto written = texts();
    ASSERT_FALSE(written.empty());
    EXPECT_TRUE(written.back().ends_with("Laun")) << written.back();
  }
}

// --- SIGTERM at any moment -------------------------------------------------------------

// A run with every output, ended by SIGTERM at seeded random moments of the
// whole script: each ends with status 0 and whole files.
class FaultTerminated : public FaultE2e, public ::testing::WithParamInterface<int> {};

TEST_P(FaultTerminated, EndsWithStatusZeroAndEveryOutputWhole) {
  // The sanitized builds run one series of four (the program there is many
  // times slower, and ThreadSanitizer's ten runs took nearly three minutes);
  // the normal build runs ten series of ten.
#ifdef ZIMBROOK_SANITIZED
  constexpr int kRuns = 4;
#else
  constexpr int kRuns = 10;
#endif
  constexpr double kWholeRunSeconds = 255.0 / 100;  // the script's program time at 100 times
  const ScriptModel model = modelRun({});
  std::mt19937 random(static_cast<unsigned>(GetParam()));
  std::uniform_real_distribution<double> moment(0.0, kWholeRunSeconds + 1.0);
  for (int i = 0; i < kRuns; ++i) {
    std::error_code ignored;
    for (const fs::path& output : {snapshotDir(), transcriptPath(), wavPath()})
      fs::remove_all(output, ignored);
    const auto after = std::chrono::duration<double>(moment(random));
    ChildProcess child;
    ASSERT_TRUE(start(
        child, {"--display=none", "--time-scale=100", "--transcript=" + transcriptPath().string(),
                "--snapshots=" + snapshotDir().string(), "--snapshot-every=2",
                "--wav=" + wavPath().string()}));
    child.write(model.keys);
    // From the script's first row on.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (texts().empty() && child.running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(after);
    child.sendSignal(SIGTERM);
    const ChildResult result = child.wait(30s, /*keepInputOpen=*/true);
    SCOPED_TRACE("SIGTERM after " + std::to_string(after.count()) + " s");
    ASSERT_FALSE(result.timedOut) << "still running 30 s after the signal";
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
    EXPECT_EQ(result.err, "");
    expectWholeTranscript();
    expectWholeWav();
    expectWholeSnapshots();
    const auto written = withCountsMasked(texts());
    const auto expected = model.texts();
    ASSERT_LE(written.size(), expected.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()))
        << "the transcript is the run's up to the signal";
  }
}

INSTANTIATE_TEST_SUITE_P(E2e, FaultTerminated, ::testing::Range(1, 11));

}  // namespace
}  // namespace zimbrook
