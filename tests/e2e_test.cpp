// Runs the real zimbrook binary headless, feeding keys on standard input and
// reading back what it recorded: the transcript and the screen snapshots.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/process.h"
#include "support/transcript.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

// All 256 byte values, once each, in rising or falling order. The second byte, which the run takes
// as its gate key, is 1 going up and 254 going down, so neither order holds a '1', '2' or '3' at
// that place.
std::string allBytes(bool ascending) {
  std::string bytes(256, '\0');
  // The string already has its full length, so the bytes are set by index and the zero byte counts
  // like the rest. For i = 3 the falling order stores 252.
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(ascending ? i : 255 - i);
  return bytes;
}

// Noise with a chosen gate key. The seed is fixed, so a failure comes back with the same bytes on
// the next run. The size must be at least 2, because the second byte is written without a check.
std::string randomBytes(size_t size, char secondKey) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(random));
  // The first byte answers the calibration prompt and the second is the gate key. It is
  // overwritten after the fill, so two calls of the same size differ in this byte alone.
  bytes[1] = secondKey;
  return bytes;
}

// --- The gate ---------------------------------------------------------------

struct GateCase {
  // Becomes the last part of the test's name, so it must be unique in its suite and made of
  // letters and digits, as GoogleTest demands.
  const char* name;
  // A std::string and not a C string, because one case needs a zero byte among its keys.
  std::string keys;
  // The rows expected after kUpToGate. An empty list means that the run must end without writing
  // another row.
  std::vector<std::string> afterHello;
};

// The parameter comes in through WithParamInterface because E2eTest is already a fixture;
// TestWithParam would bring in a second testing::Test base.
class E2eGate : public E2eTest, public ::testing::WithParamInterface<GateCase> {};

// Compares the whole transcript and not only its tail, so a stray row before the gate fails too.
// The counts are masked because the calibration gives a different number on each run.
TEST_P(E2eGate, SecondKeyDecidesWhatFollowsHello) {
  const GateCase& c = GetParam();
  const ChildResult result = run(c.keys);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(withCountsMasked(texts()), concat(kUpToGate, c.afterHello));
}

// In each case the "x" answers the calibration prompt and the second byte is the gate key. The
// zero byte case passes a length of 2: without it the literal would stop at the zero and leave
// only "x", which is the end of input case below.
INSTANTIATE_TEST_SUITE_P(
    E2e, E2eGate,
    ::testing::Values(
        GateCase{"OnePrintsOne", "x1", {"1"}}, GateCase{"TwoPrintsTwo", "x2", {"2"}},
        GateCase{"OtherKeyEndsSilently", "xx", {}},
        GateCase{"ThreeStartsTheScript", "x3", {"3", "", "", "No...not a 3...", "Press a key."}},
        GateCase{"ZeroByteIsNotAGateKey", std::string("x\0", 2), {}},
        GateCase{"LaterKeysUnused", "x1234", {"1"}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- End of input -------------------------------------------------------------

struct EndCase {
  const char* name;
  std::string keys;
  // Must not exceed kUpToGate.size(), since it is added to an iterator. With 3, the rows kept are
  // the form feed and the two prompt lines.
  size_t linesWritten;  // of kUpToGate
};

class E2eEndOfInput : public E2eTest, public ::testing::WithParamInterface<EndCase> {};

// Input that ends while a key is awaited must end the run with status 0, and the transcript must
// stop at the row last shown before that wait.
TEST_P(E2eEndOfInput, EndsTheRunAtTheWaitingKey) {
  const EndCase& c = GetParam();
  const ChildResult result = run(c.keys);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(withCountsMasked(texts()),
            std::vector<std::string>(kUpToGate.begin(), kUpToGate.begin() + c.linesWritten));
}

// With no keys the calibration prompt is never answered. With "x" the calibration runs through and
// the gate is left without its key.
INSTANTIATE_TEST_SUITE_P(E2e, E2eEndOfInput,
                         ::testing::Values(EndCase{"AtTheCalibrationPrompt", "", 3},
                                           EndCase{"AtTheGate", "x", kUpToGate.size()}),
                         [](const auto& test) { return std::string(test.param.name); });

// --- Transcript ---------------------------------------------------------------

int64_t thousandthsRoundedHalfEven(int64_t n) {
  // Meant for counts of zero or more: for a negative n the remainder would be negative too and
  // would never round.
  int64_t q = n / 1000;
  const int64_t r = n % 1000;
  // An exact half goes to the even neighbour: 2500 gives q = 2 and stays 2, 3500 gives q = 3 and
  // becomes 4. Past the half it goes up whatever q is, so 2501 gives 3.
  if (r > 500 || (r == 500 && q % 2 != 0)) ++q;
  return q;
}

// The count cannot be known beforehand, so it is read from the row that first reports it, and the
// other rows that repeat it are then built from that number.
TEST_F(E2eTest, TranscriptRecordsEachRowWithItsTime) {
  // At full speed a busy machine stretches the count by only a little.
  const ChildResult result = run("x1", "1");
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  const auto lines = readTranscript(transcriptPath().string());
  // An assertion and not an expectation, because the fixed indexes 2 and 3 below need these rows
  // to exist.
  ASSERT_EQ(lines.size(), 13u) << ::testing::PrintToString(textsOf(lines));

  std::smatch m;
  // The first digit may not be 0, so a calibration that counted nothing fails here. The match
  // refers into lines[3].text, which must outlive m.
  ASSERT_TRUE(std::regex_match(lines[3].text, m, std::regex("Variable x& is  ([1-9][0-9]*)")))
      << lines[3].text;
  const std::string n = m[1];
  // The thousandth of the count is rounded with halves going to even: 1234500 gives 1234, while
  // 1235500 gives 1236.
  const std::string milli = std::to_string(thousandthsRoundedHalfEven(std::stoll(n)));
  const std::vector<std::string> expected = {
      "\f",
      kPrompt1,
      kPrompt2,
      "Variable x& is  " + n,
      "Variables to be used in Zimbrook: second& =  " + n + " , milli& =  " + milli + " .",
      "\f",
      "In one second, your computer can add one to a variable about " + n + "  times.",
      "",
      "Press a key and I will turn control over to Zimbrook (time-defining program",
      "finished).",
      "\f",
      kHello,
      "1"};
  // The stamps differ from run to run, so only the texts are compared here; the times are checked
  // separately below.
  EXPECT_EQ(textsOf(lines), expected);

  const std::regex stampFormat("[0-9]+\\.[0-9]{3}");
  std::vector<double> seconds;
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_match(l.stamp, stampFormat)) << "stamp '" << l.stamp << "'";
    seconds.push_back(l.seconds());
  }
  // Equal stamps are allowed, since rows written close together can share the same thousandth of a
  // second.
  for (size_t i = 1; i < seconds.size(); ++i)
    EXPECT_LE(seconds[i - 1], seconds[i]) << "line " << i << " goes back in time";
  // The count runs for one program second after the key.
  const double counted = seconds[3] - seconds[2];
  // Row 2 is the second prompt line and row 3 the first report of the count, so the difference is
  // the time spent counting. The range leaves 0.15 s below one second and 0.5 s above it, as a
  // busy machine mostly makes things late.
  EXPECT_GE(counted, 0.85);
  EXPECT_LE(counted, 1.5);
}

// --- Snapshots ----------------------------------------------------------------

TEST_F(E2eTest, SnapshotsShowTheScreenBeforeEachKeyAndAtTheEnd) {
  // Two keys make three pictures: one before "x" is taken, one before "1", and one at the end.
  const ChildResult result = run("x1");
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  ASSERT_EQ(snapshotNames(), (std::vector<std::string>{"0001.png", "0002.png", "0003.png"}));

  EXPECT_EQ(screenText(snapshotDir() / "0001.png", kLightGrey), screenOf({kPrompt1, kPrompt2}))
      << "the calibration prompt on the text display";
  // Only the greeting is expected: the rows of the calibration are in the transcript but no longer
  // on the screen at the gate.
  EXPECT_EQ(screenText(snapshotDir() / "0002.png", kLightGrey), screenOf({kHello}))
      << "the graphics display at the gate";
  EXPECT_EQ(screenText(snapshotDir() / "0003.png", kLightGrey), screenOf({kHello, "1"}))
      << "the last screen";
}

TEST_F(E2eTest, WavRecordsTheWholeRunInProgramTime) {
  const fs::path wav = dir_ / "run.wav";
  // The arguments are put together by hand because the sound file needs an option beyond the usual
  // headless ones.
  auto arguments = headless();
  arguments.push_back("--wav=" + wav.string());
  const ChildResult result = runChild(kBinary, arguments, "x1");
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  std::string error;
  const auto file = readWav(wav.string(), &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(file->channels, 1);
  EXPECT_EQ(file->sampleRate, 48000);
  // Program time, not real time: at least up to the last row shown, which
  // the calibration alone puts a program second or more into the run (a
  // busy machine can add a little before the end). This run plays nothing.
  const double seconds = static_cast<double>(file->samples.size()) / 48000;
  const auto lines = readTranscript(transcriptPath().string());
  ASSERT_FALSE(lines.empty());
  EXPECT_GE(seconds, lines.back().seconds());
  // Ten program seconds of slack are only half a real second at 20 times speed.
  EXPECT_LT(seconds, lines.back().seconds() + 10.0);
  // Asserting inside the loop stops at the first sample that is not silent, instead of reporting
  // thousands of them.
  for (int16_t sample : file->samples) ASSERT_EQ(sample, 0);
}

TEST_F(E2eTest, SnapshotEveryAddsTimedPictures) {
  // The child is started by hand so that its input stays open with nothing typed, which holds the
  // run at the first prompt while the timed pictures gather.
  ChildProcess child;
  auto arguments = headless();
  arguments.push_back("--snapshot-every=1");
  ASSERT_TRUE(start(child, arguments));
  // At 20 times speed a program second passes every 50 ms; nothing is typed
  // yet, so these can only be the timed ones.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The loop ends on the third picture, after 30 s, or when the child has ended; the assertion
  // after it turns the last two into a failure.
  while (snapshotNames().size() < 3 && std::chrono::steady_clock::now() < deadline &&
         child.running())
    std::this_thread::sleep_for(10ms);
  ASSERT_GE(snapshotNames().size(), 3u) << "no timed snapshots while waiting for a key";
  // The third comes a few program seconds in, long after the prompt.
  EXPECT_EQ(screenText(snapshotDir() / "0003.png", kLightGrey), screenOf({kPrompt1, kPrompt2}));

  ASSERT_TRUE(child.write("x1"));
  const ChildResult result = child.wait();
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();

  const auto names = snapshotNames();
  for (size_t i = 0; i < names.size(); ++i) {
    // Pads the name with zeros to eight characters: "1.png" has five and gets three, "10.png" has
    // six and gets two. This holds up to 9999 pictures.
    std::string expected = std::to_string(i + 1) + ".png";
    expected.insert(0, 8 - expected.size(), '0');
    ASSERT_EQ(names[i], expected) << "numbering has a gap";
  }
  // No more than one per program second, the two before keys and the last.
  const auto lines = readTranscript(transcriptPath().string());
  ASSERT_FALSE(lines.empty());
  const double runSeconds = lines.back().seconds();
  // For a last row at 7.4 s the limit is 7 + 4 = 11: seven timed pictures, two before keys, one at
  // the end and one to spare.
  EXPECT_LE(names.size(), static_cast<size_t>(runSeconds) + 4) << "run of " << runSeconds << " s";
  EXPECT_EQ(screenText(snapshotDir() / names.back(), kLightGrey), screenOf({kHello, "1"}))
      << "the last picture must be the end screen, before the text display comes back";
}

// --- Command line -------------------------------------------------------------

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;
  // Pipe cases are given the keys "x1"; DevNull cases meet the end of input at once.
  ChildInput::Kind input;
  int exitCode;
  // A regular expression that must match all of standard output, so an empty one demands that
  // nothing was written. Patterns that span lines use [\\s\\S], because a dot does not match a
  // newline.
  std::string outPattern;  // whole standard output
  // Text that must appear somewhere in standard error. Left empty, it demands that standard error
  // is empty.
  std::string errMentions;
  bool hintOnErr;  // a usage error: one line, then where the usage is
};

class E2eCommandLine : public E2eTest, public ::testing::WithParamInterface<CommandLineCase> {};

// Each command line runs in a child of its own and is judged by its status and by both output
// streams. The checks on standard error also keep the two kinds of failure apart: usage errors
// point to --help, other failures must not mention it.
TEST_P(E2eCommandLine, ExitStatusAndMessages) {
  const CommandLineCase& c = GetParam();
  // As on a machine with no desktop.
  unsetenv("DISPLAY");
  // Programs find an X11 or Wayland desktop through these two variables. They are removed from the
  // test's own environment, which the child inherits, and are not put back here.
  unsetenv("WAYLAND_DISPLAY");
  // Keys that would let an accepted command line run to its end with 0.
  ChildProcess child;
  std::string error;
  const ChildInput input =
      c.input == ChildInput::Kind::Pipe ? ChildInput::pipe() : ChildInput::devNull();
  ASSERT_TRUE(child.start(kBinary, c.arguments, input, &error)) << error;
  // The result is not checked, because a child that refuses its command line may be gone before it
  // reads a key.
  if (c.input == ChildInput::Kind::Pipe) child.write("x1");
  const ChildResult result = child.wait();
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, c.exitCode) << result.describe();
  EXPECT_TRUE(std::regex_match(result.out, std::regex(c.outPattern))) << "stdout: " << result.out;
  if (c.errMentions.empty())
    EXPECT_EQ(result.err, "");
  else
    EXPECT_NE(result.err.find(c.errMentions), std::string::npos) << "stderr: " << result.err;
  EXPECT_EQ(result.err.find("Usage:"), std::string::npos)
      << "the usage is --help's, not buried under an error\n"
      << result.err;
  if (c.hintOnErr)
    EXPECT_TRUE(
        std::regex_match(result.err, std::regex("zimbrook: [^\n]+\nTry 'zimbrook --help' for more "
                                                "information\\.\n")))
        << "stderr: " << result.err;
  else
    EXPECT_EQ(result.err.find("--help"), std::string::npos) << "stderr: " << result.err;
}

// The help and the version written nowhere (a full disk) is a failure, said.
TEST_F(E2eTest, HelpAndVersionThatCannotBeWrittenFail) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // The shell is needed for the redirection to /dev/full, where every write fails as on a full
    // disk. The binary's path arrives as $0, so it needs no escaping, and exec makes the status
    // the program's own.
    const ChildResult result = runChild(
        "/bin/sh", {"-c", "exec \"$0\" " + std::string(option) + " > /dev/full", kBinary}, "");
    ASSERT_TRUE(result.exited) << result.describe();
    // Status 1, and not the 2 of a usage error: the command line itself was good.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
  }
}

using Kind = ChildInput::Kind;
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    E2e, E2eCommandLine,
    ::testing::Values(
        CommandLineCase{"Help", {"--help"}, Kind::Pipe, 0, "Usage: zimbrook[\\s\\S]*", "", false},
        CommandLineCase{"Version", {"--version"}, Kind::Pipe, 0, "zimbrook [0-9][^ \n]*\n", "",
                        false},
        CommandLineCase{"UnknownOption", {"--display=none", "--frobnicate"}, Kind::Pipe, 2, "",
                        "--frobnicate", true},
        CommandLineCase{"ZeroTimeScale", {"--display=none", "--time-scale=0"}, Kind::Pipe, 2, "",
                        "--time-scale", true},
        CommandLineCase{"WordTimeScale", {"--display=none", "--time-scale=abc"}, Kind::Pipe, 2,
                        "", "--time-scale", true},
        CommandLineCase{"UnknownDisplay", {"--display=bogus"}, Kind::Pipe, 2, "", "bogus", true},
        CommandLineCase{"SnapshotEveryWithoutFolder", {"--display=none", "--snapshot-every=1"},
                        Kind::Pipe, 2, "", "--snapshots", true},
        CommandLineCase{"WavWithoutName", {"--display=none", "--wav="}, Kind::Pipe, 2, "",
                        "--wav", true},
        CommandLineCase{"WavInMissingFolder",
                        {"--display=none", "--wav=/nonexistent-zimbrook-dir/run.wav"}, Kind::Pipe,
                        1, "", "nonexistent-zimbrook-dir", false},
        CommandLineCase{"VideoWithoutName", {"--display=none", "--video="}, Kind::Pipe, 2, "",
                        "--video", true},
        CommandLineCase{"VideoOfNoKind", {"--display=none", "--video=run.avi"}, Kind::Pipe, 2,
                        "", ".mp4, .webm or .mkv", true},
#ifndef ZIMBROOK_WITH_VIDEO
        CommandLineCase{"VideoInABuildWithNone", {"--display=none", "--video=run.mp4"},
                        Kind::Pipe, 1, "", "this build of Zimbrook has no video output", false},
#endif
        CommandLineCase{"WindowWithoutDesktop", {"--display=window"}, Kind::Pipe, 1, "",
                        "cannot open a window", false},
        CommandLineCase{"NoDesktopNoKeys", {}, Kind::DevNull, 2, "", "no desktop", false},
        // With no screen and no output asked for, the text shows as it goes.
        CommandLineCase{"NoDesktopPipedKeysRunHeadless", {}, Kind::Pipe, 0,
                        "([0-9]+\\.[0-9]{3}\t[^\n]*\n)*[0-9]+\\.[0-9]{3}\tHello\\.  Testing, "
                        "testing, 123\\.\n([0-9]+\\.[0-9]{3}\t[^\n]*\n)*",
                        "ssh -t", false},
        CommandLineCase{"NoDesktopPipedKeysWithAnOutputStayQuiet", {"--wav=/dev/null"},
                        Kind::Pipe, 0, "", "", false},
        CommandLineCase{"TranscriptOnStandardOutput", {"--display=none", "--transcript=-"},
                        Kind::Pipe, 0, "[0-9]+\\.[0-9]{3}\t[\\s\\S]*\n", "", false},
        CommandLineCase{"UnknownLook", {"--display=none", "--look=crt"}, Kind::Pipe, 2, "",
                        "unknown look 'crt': choose sharp or monitor", true},
        CommandLineCase{"MuteAndSound", {"--display=none", "--mute", "--sound"}, Kind::Pipe, 2,
                        "", "--sound", true},
        CommandLineCase{"ScaleZero", {"--display=none", "--scale=0"}, Kind::Pipe, 2, "",
                        "--scale", true},
        CommandLineCase{"ScaleWord", {"--display=none", "--scale=big"}, Kind::Pipe, 2, "",
                        "--scale", true},
        CommandLineCase{"MuteWithValue", {"--display=none", "--mute=yes"}, Kind::Pipe, 2, "",
                        "--mute=yes", true},
        CommandLineCase{"WindowOptionsHeadless",
                        {"--display=none", "--scale=3", "--fullscreen", "--mute",
                         "--screenshot-dir=/tmp", "--look=monitor"}, Kind::Pipe, 0, "", "", false},
        CommandLineCase{"ScreenshotDirEmpty", {"--display=none", "--screenshot-dir="}, Kind::Pipe,
                        2, "", "--screenshot-dir needs a folder", true},
        CommandLineCase{"ScreenshotDirMissing",
                        {"--display=none", "--screenshot-dir", "/nonexistent-zimbrook-dir"},
                        Kind::Pipe, 2, "", "/nonexistent-zimbrook-dir: No such file", true},
        CommandLineCase{"ScreenshotDirNotAFolder", {"--display=none", "--screenshot-dir=/dev/null"},
                        Kind::Pipe, 2, "", "/dev/null is not a folder", true},
        CommandLineCase{"TerminalWithoutATerminal", {"--display=terminal"}, Kind::Pipe, 1, "",
                        "must both be a terminal", false},
        CommandLineCase{"TerminalGraphicsHeadless",
                        {"--display=none", "--terminal-graphics", "kitty"}, Kind::Pipe, 0, "", "",
                        false},
        CommandLineCase{"TerminalGraphicsUnknown", {"--display=none", "--terminal-graphics=png"},
                        Kind::Pipe, 2, "", "unknown terminal graphics 'png'", true},
        CommandLineCase{"TerminalGraphicsWithoutValue", {"--display=none", "--terminal-graphics"},
                        Kind::Pipe, 2, "", "auto, cells, sixel or kitty", true},
        CommandLineCase{"HeadlessNeedsRedirectedInput", {"--display=none"}, Kind::DevNull, 2, "",
                        "standard input", false}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// --- Keys and waiting -----------------------------------------------------------

TEST_F(E2eTest, KeyTypedDuringTheCountIsTheGateKey) {
  ChildProcess child;
  // At half speed the count takes two real seconds.
  ASSERT_TRUE(start(child, headless("0.5")));
  // Once the second prompt line is out, the "x" is sure to be the answer to it.
  ASSERT_TRUE(waitForLastLine(child, kPrompt2));
  ASSERT_TRUE(child.write("x"));
  // Gives the program time to take the "x" and begin counting, while leaving most of the two
  // seconds for the second key.
  std::this_thread::sleep_for(200ms);
  // The next row appears when the count is over. If it is already there, the "1" would be typed
  // too late to test anything, so the test is skipped and not failed.
  if (lastText() != kPrompt2)
    GTEST_SKIP() << "the count ended before the second key could be typed";
  ASSERT_TRUE(child.write("1"));
  // Input stays open: a lost key would leave the gate waiting.
  const ChildResult result = child.wait(30s, /*keepInputOpen=*/true);
  ASSERT_FALSE(result.timedOut) << "the key typed during the count never reached the gate";
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(withCountsMasked(texts()), concat(kUpToGate, {"1"}));
}

TEST_F(E2eTest, OpenEmptyInputKeepsItWaiting) {
  ChildProcess child;
  ASSERT_TRUE(start(child, headless()));
  // Half a real second is ten program seconds at 20 times speed, long enough for a run that does
  // not wait to show itself.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(child.running()) << "ended with no key and input still open";
  EXPECT_EQ(lastText(), kPrompt2);

  ASSERT_TRUE(child.write("x"));
  // The greeting must be out before the second pause starts, or the pause would measure the
  // calibration and not the wait at the gate.
  ASSERT_TRUE(waitForLastLine(child, kHello));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(child.running()) << "the gate did not wait for its key";
  EXPECT_EQ(lastText(), kHello);

  ASSERT_TRUE(child.write("1"));
  // Input is kept open to the last, so the run has to end because of its keys and not because the
  // input closed.
  const ChildResult result = child.wait(30s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(withCountsMasked(texts()), concat(kUpToGate, {"1"}));
}

// --- Signals --------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int signal;
  std::string keys;
  // At least 1, since the last of these rows is what the test waits for before it sends the
  // signal.
  size_t linesWritten;  // of kUpToGate, when the signal comes
  // What the last picture must show. It can be less than the transcript holds: at the gate the
  // transcript has all of kUpToGate, the screen only the greeting.
  std::vector<std::string> screen;
};

class E2eSignal : public E2eTest, public ::testing::WithParamInterface<SignalCase> {};

// A signal that comes while a key is awaited must act like a normal end: status 0, a transcript
// that stops at the awaited key, and a last picture of the screen as it stood.
TEST_P(E2eSignal, EndsAWaitingRunCleanly) {
  const SignalCase& c = GetParam();
  ChildProcess child;
  ASSERT_TRUE(start(child, headless()));
  if (!c.keys.empty()) {
    ASSERT_TRUE(child.write(c.keys));
  }
  const std::vector<std::string> before(kUpToGate.begin(), kUpToGate.begin() + c.linesWritten);
  // The signal may go out only after this row; sent earlier, it would meet the program while it
  // starts up or counts.
  ASSERT_TRUE(waitForLastLine(child, before.back()));
  // The row is written just before the program begins to wait for the key, so this short pause
  // lets it get there.
  std::this_thread::sleep_for(100ms);
  child.sendSignal(c.signal);

  // Closing the input would end the run by itself and hide a signal that had no effect.
  const ChildResult result = child.wait(10s, /*keepInputOpen=*/true);
  ASSERT_FALSE(result.timedOut) << "still running 10 s after the signal";
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(withCountsMasked(texts()), before);
  const auto names = snapshotNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(screenText(snapshotDir() / names.back(), kLightGrey), screenOf(c.screen))
      << "the last screen";
}

// Both signals are tried at both waits. The 3 stands for the rows up to the calibration prompt, as
// in the end of input cases.
INSTANTIATE_TEST_SUITE_P(
    E2e, E2eSignal,
    ::testing::Values(SignalCase{"TermAtCalibrationPrompt", SIGTERM, "", 3, {kPrompt1, kPrompt2}},
                      SignalCase{"IntAtCalibrationPrompt", SIGINT, "", 3, {kPrompt1, kPrompt2}},
                      SignalCase{"TermAtGate", SIGTERM, "x", kUpToGate.size(), {kHello}},
                      SignalCase{"IntAtGate", SIGINT, "x", kUpToGate.size(), {kHello}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- Floods of bytes ------------------------------------------------------------

struct FloodCase {
  const char* name;
  std::string bytes;
  bool fromFile;                                       // else a pipe
  // An absent list and an empty one differ: std::nullopt skips the check, while an empty vector
  // demands that no row follows the greeting.
  std::optional<std::vector<std::string>> afterHello;  // unchecked when empty
};

class E2eFlood : public E2eTest, public ::testing::WithParamInterface<FloodCase> {};

// Whatever the bytes are, the run must end with status 0 and show the usual rows up to the gate.
// The input comes from a file or a pipe, since a file is there in full from the start while a pipe
// is filled as the program reads.
TEST_P(E2eFlood, AnyBytesEndTheRunNormally) {
  const FloodCase& c = GetParam();
  ChildProcess child;
  std::string error;
  if (c.fromFile) {
    const fs::path input = dir_ / "keys.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the child opens the file. Binary mode keeps them unchanged.
    std::ofstream(input, std::ios::binary) << c.bytes;
    ASSERT_TRUE(child.start(kBinary, headless(), ChildInput::file(input.string()), &error))
        << error;
  } else {
    ASSERT_TRUE(child.start(kBinary, headless(), ChildInput::pipe(), &error)) << error;
    child.write(c.bytes);  // it may stop reading once the run is over
  }
  const ChildResult result = child.wait();
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  const auto run = withCountsMasked(texts());
  // Guards the iterator arithmetic below, which needs at least this many rows.
  ASSERT_GE(run.size(), kUpToGate.size());
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + kUpToGate.size()), kUpToGate);
  if (c.afterHello) {
    EXPECT_EQ(std::vector<std::string>(run.begin() + kUpToGate.size(), run.end()), *c.afterHello);
  }
}

// The empty lists are spelled out as vectors because a bare {} would make an empty optional and
// turn the check off. After '3' the script goes on reading keys, so its rows depend on the noise
// and are left unchecked. Each random input is 1 << 20 = 1048576 bytes, far more than a pipe
// normally holds at once.
INSTANTIATE_TEST_SUITE_P(
    E2e, E2eFlood,
    ::testing::Values(
        FloodCase{"AllByteValuesUpward", allBytes(true), true, std::vector<std::string>{}},
        FloodCase{"AllByteValuesDownward", allBytes(false), true, std::vector<std::string>{}},
        FloodCase{"RandomMegabyteAfterTwo", randomBytes(1 << 20, '2'), false,
                  std::vector<std::string>{"2"}},
        FloodCase{"RandomMegabyteAfterThree", randomBytes(1 << 20, '3'), false, std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zimbrook
