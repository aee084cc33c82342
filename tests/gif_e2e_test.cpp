// The run recorded as an animated GIF, on the real binary: read back with
// giflib, its frames against the snapshots of the same run, its timing
// against the program's clock at two time scales, and the file when it
// cannot be written.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/gif_writer.h"
#include "machine/program_clock.h"
#include "machine/video_memory.h"
#include "support/e2e_fixture.h"
#include "support/gif_reader.h"
#include "support/run_times.h"
#include "support/script_model.h"

namespace zimbrook {
namespace {

constexpr int kFrameCentis = 2;  // the shortest a frame is shown

// A sanitized build copies and encodes the screen many times slower, and
// the script shares the machine with it: kLineTimes is how far a line may
// move against a run that records nothing, as the recording tests allow;
// kEndAfterLastLine how long after its last line a run whose keys ran out
// ends (the last picture copied, the display given back: real time, which
// a busy machine stretches, multiplied by the time scale); kScreenStands
// how long a screen held for a key stands, time for any build's sampler
// to take it.
#ifdef ZIMBROOK_SANITIZED
constexpr TimeTolerance kLineTimes{.allowed = 3.0, .heldUp = 0.25, .holdUps = 2};
constexpr double kEndAfterLastLine = 3.0;
constexpr auto kScreenStands = 1500ms;
#else
// 10 ms of real time at 20 times speed: the sampler's copies share the
// machine with the script, and a script held up by the recording at every
// sample would lose far more. A busy machine's hold-ups of one run or the
// other come on top, as in the recording tests. The run's end takes a few
// milliseconds more, up to ten seen under a full test run's load: 50 ms
// allowed.
constexpr TimeTolerance kLineTimes{.allowed = 0.2, .heldUp = 0.25, .holdUps = 2};
constexpr double kEndAfterLastLine = 1.0;
constexpr auto kScreenStands = 300ms;
#endif

class GifE2e : public E2eTest {
 protected:
  fs::path gifPath() const { return dir_ / "run.gif"; }

  GifAnimation readBack(const fs::path& path) const {
    GifAnimation gif;
    std::string error;
    EXPECT_TRUE(readGif(path.string(), gif, &error)) << error;
    return gif;
  }

  // What every recording holds: 640x480 in the default palette's colours,
  // each frame a rectangle inside it left in place, shown at least a
  // frame's time, in an EGA colour table of 16, and nothing that loops it.
  static void expectWellFormed(const GifAnimation& gif) {
    EXPECT_EQ(gif.width, 640);
    EXPECT_EQ(gif.height, 480);
    std::vector<uint32_t> global;
    for (uint8_t v : VideoMemory::kDefaultPalette) global.push_back(egaColour(v));
    EXPECT_EQ(gif.globalColours, global);
    EXPECT_FALSE(gif.hasApplicationExtension) << "a recording of a run plays once";
    std::set<uint32_t> ega;
    for (int v = 0; v < 64; ++v) ega.insert(egaColour(static_cast<uint8_t>(v)));
    ASSERT_GT(gif.frames.size(), 1u);
    EXPECT_TRUE(gif.frames[0].left == 0 && gif.frames[0].top == 0 && gif.frames[0].width == 640 &&
                gif.frames[0].height == 480)
        << "the first frame is the whole screen";
    for (size_t i = 0; i < gif.frames.size(); ++i) {
      const GifAnimation::Frame& f = gif.frames[i];
      EXPECT_TRUE(f.left >= 0 && f.top >= 0 && f.width > 0 && f.height > 0 &&
                  f.left + f.width <= 640 && f.top + f.height <= 480)
          << "frame " << i;
      EXPECT_EQ(f.disposal, 1) << "frame " << i << " is left in place";
      EXPECT_FALSE(f.interlaced) << "frame " << i;
      EXPECT_GE(f.delayCentis, kFrameCentis) << "frame " << i;
      if (!f.localColours.empty()) {
        EXPECT_EQ(f.localColours.size(), 16u) << "frame " << i;
        for (uint32_t c : f.localColours) EXPECT_TRUE(ega.count(c)) << "frame " << i;
      }
      const size_t colours = f.localColours.empty() ? 16 : f.localColours.size();
      EXPECT_TRUE(std::all_of(f.indices.begin(), f.indices.end(),
                              [&](uint8_t index) { return index < colours; }))
          << "frame " << i;
    }
  }

  // The snapshot as the GIF shows it: 640x480, each row the source row
  // under its middle.
  static std::vector<uint32_t> snapshotAt480(const fs::path& png) {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    std::string error;
    EXPECT_TRUE(readPng(png.string(), width, height, rgb, &error)) << error;
    if (width != 640 || height != 350) return {};
    return rowsAsShownAt480(rgb);
  }
};

// Keys held back until the program waits for them, so each snapshot's
// screen stands long enough to be sampled: the calibration's prompt, the
// gate, and the first scene's first wait, where the end of the keys ends
// the run. Each of those screens is a frame of the GIF, pixel for pixel,
// in their order, and the run's last picture is its last frame.
TEST_F(GifE2e, FramesShowTheScreensTheSnapshotsShowInTheirOrder) {
  ChildProcess child;
  ASSERT_TRUE(start(child, concat(headless(), {"--gif=" + gifPath().string()})));
  ASSERT_TRUE(waitForLastLine(child, kPrompt2));
  std::this_thread::sleep_for(kScreenStands);
  ASSERT_TRUE(child.write("x"));
  ASSERT_TRUE(waitForLastLine(child, kHello));
  std::this_thread::sleep_for(kScreenStands);
  ASSERT_TRUE(child.write("3"));
  ASSERT_TRUE(waitForLastLine(child, "Press a key."));
  const ChildResult result = child.wait();
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_EQ(result.err, "");

  const GifAnimation gif = readBack(gifPath());
  expectWellFormed(gif);
  const std::vector<std::string> snapshots = snapshotNames();
  ASSERT_GE(snapshots.size(), 3u) << "the prompt, the gate, the end";

  std::vector<uint32_t> canvas;
  size_t frame = 0;
  for (const std::string& name : snapshots) {
    const std::vector<uint32_t> expected = snapshotAt480(snapshotDir() / name);
    ASSERT_FALSE(expected.empty()) << name;
    bool found = false;
    for (; frame < gif.frames.size() && !found; ++frame) {
      gif.paint(frame, canvas);
      found = canvas == expected;
    }
    ASSERT_TRUE(found) << name << " is no frame of the GIF after the one before it";
  }
  EXPECT_EQ(frame, gif.frames.size()) << "the last snapshot is the last frame";
}

// The recording stops at the run's last picture and holds it to the run's
// end: with the keys typed ahead, the end comes right after the last line.
// Its circles, flashes and dots are the heaviest frames. Recording leaves
// the run's times as they were: each line of the transcript comes when it
// came in a run that records nothing, measured as the recording tests do,
// from the end of the last whole-second pause, where both runs meet the
// time of day again.
TEST_F(GifE2e, AWholeRunPlaysAtItsOwnSpeedAndKeepsItsTimes) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const fs::path plainTranscript = dir_ / "plain.txt";
  std::vector<TranscriptLine> plain, recorded;
  const std::string misfits = repeatedMisfits([&] {
    ChildResult result = runChild(
        kBinary, {"--display=none", "--time-scale=20", "--transcript=" + plainTranscript.string()},
        model.keys, 120s);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
    result = runChild(kBinary,
                      {"--display=none", "--time-scale=20",
                       "--transcript=" + transcriptPath().string(), "--gif=" + gifPath().string()},
                      model.keys, 120s);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
    EXPECT_EQ(result.err, "");
    plain = readTranscript(plainTranscript.string());
    recorded = readTranscript(transcriptPath().string());
    if (recorded.empty()) return Misfits{{"transcript", "no transcript"}};
    Misfits found = timeMisfits(plain, recorded, model, kLineTimes);
    const double end = recorded.back().seconds();
    if (readBack(gifPath()).totalCentis() > (end + kEndAfterLastLine) * 100 + kFrameCentis) {
      found["end"] = "the GIF goes on after the run's end at " + std::to_string(end) + " s";
    }
    return found;
  });
  ASSERT_EQ(withCountsMasked(textsOf(recorded)), model.texts());
  ASSERT_EQ(withCountsMasked(textsOf(plain)), model.texts());
  EXPECT_EQ(misfits, "");

  const GifAnimation gif = readBack(gifPath());
  expectWellFormed(gif);
  const double end = recorded.back().seconds();
  EXPECT_GE(gif.totalCentis(), end * 100 - 1) << "the last frame holds until the run's end";
  EXPECT_GT(end, 200) << "a whole run lasts minutes";
}

// Where a screen held for a second or more gives way to the next, in
// program hundredths, with how long it held.
struct Hold {
  int end;
  int length;
};

std::vector<Hold> longHolds(const GifAnimation& gif) {
  std::vector<Hold> holds;
  int t = 0;
  for (const auto& f : gif.frames) {
    t += f.delayCentis;
    if (f.delayCentis >= 100) holds.push_back({t, f.delayCentis});
  }
  return holds;
}

// At either time scale, every screen the GIF holds for a second or more
// gives way when the run's transcript says the screen changed, within two
// frames (and what a busy machine may hold the sampler up at 20 times
// speed, 10 ms), and the GIF ends with the run. The first scene's pauses
// are whole seconds of the clock: a GIF timed by real time would hold
// none of them, and one timed by the samples it managed to take would
// drift from the transcript.
TEST_F(GifE2e, TheClockDecidesHowLongEachScreenHoldsWhateverTheTimeScale) {
#ifdef ZIMBROOK_SANITIZED
  GTEST_SKIP() << "a sanitized build's sampler falls behind a screen's change by more than a "
                  "tenth of a second at 20 times speed";
#endif
  constexpr int kTolerance = 2 * kFrameCentis + 20;
  for (const std::string scale : {"20", "5"}) {
    const fs::path path = dir_ / ("at" + scale + ".gif");
    const fs::path transcript = dir_ / ("at" + scale + ".txt");
    const std::string misfits = lastOfTries([&] {
      const ChildResult result =
          runChild(kBinary,
                   {"--display=none", "--time-scale=" + scale, "--gif=" + path.string(),
                    "--transcript=" + transcript.string()},
                   "x3ab3");
      EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
      const GifAnimation gif = readBack(path);
      expectWellFormed(gif);
      std::vector<int> changes;
      for (const TranscriptLine& line : readTranscript(transcript.string())) {
        changes.push_back(static_cast<int>(std::lround(line.seconds() * 100)));
      }
      std::ostringstream found;
      if (changes.empty() || std::abs(gif.totalCentis() - changes.back()) > kTolerance) {
        found << "the GIF lasts " << gif.totalCentis() << " cs, the run "
              << (changes.empty() ? 0 : changes.back()) << " cs\n";
      }
      const auto holds = longHolds(gif);
      if (holds.size() < 4) found << "only " << holds.size() << " screens held a second\n";
      for (const Hold& hold : holds) {
        if (hold.end == gif.totalCentis()) continue;  // the run's end
        if (std::none_of(changes.begin(), changes.end(),
                         [&](int change) { return std::abs(change - hold.end) <= kTolerance; })) {
          found << "the screen held for " << hold.length << " cs gives way at " << hold.end
                << " cs, when the transcript shows no change\n";
        }
      }
      return found.str();
    });
    EXPECT_EQ(misfits, "") << "at " << scale << " times speed";
  }
}

// --- When the file cannot be written -------------------------------------------

struct UnwritableCase {
  const char* name;
  std::string path;  // {dir} for the test's folder
  std::string mentions;
};

class GifUnwritable : public GifE2e, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(GifUnwritable, StopsTheRunBeforeItStartsNamingTheFile) {
  const UnwritableCase& c = GetParam();
  const auto withDir = [&](const std::string& s) {
    return std::regex_replace(s, std::regex("\\{dir\\}"), dir_.string());
  };
  const ChildResult result = runChild(
      kBinary,
      {"--display=none", "--transcript=" + transcriptPath().string(), "--gif=" + withDir(c.path)},
      "x1");
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find(withDir(c.mentions)), std::string::npos) << result.err;
  EXPECT_EQ(messages(result.err), 1u) << result.err;
  EXPECT_TRUE(texts().empty()) << "the run started";
}

// /sys takes no new files, even from root; /dev/full opens but takes no byte.
INSTANTIATE_TEST_SUITE_P(
    E2e, GifUnwritable,
    ::testing::Values(UnwritableCase{"InAMissingFolder", "{dir}/missing/run.gif",
                                     "cannot write the screen recording {dir}/missing/run.gif"},
                      UnwritableCase{"WithoutPermission", "/sys/zimbrook-test.gif",
                                     "/sys/zimbrook-test.gif: Permission denied"},
                      UnwritableCase{"OnAFullDevice", "/dev/full",
                                     "cannot write the screen recording /dev/full: No space left"}),
    [](const auto& test) { return std::string(test.param.name); });

// The file size limit stands in for a full disk. The run goes on to its
// end; the GIF says so once and ends, still whole, at the last frame that
// went in, within the limit.
TEST_F(GifE2e, AFileSizeLimitDuringTheRunEndsTheGifAtItsLastWholeFrame) {
  // Room for the first frames (the first is the whole screen), and for many.
  for (const long limit : {4000L, 12000L}) {
    const ChildResult result =
        runChild("/usr/bin/prlimit",
                 {"--fsize=" + std::to_string(limit), "--", kBinary, "--display=none",
                  "--time-scale=20", "--gif=" + gifPath().string()},
                 "x3ab3");
    ASSERT_TRUE(result.exited) << result.describe();
    EXPECT_EQ(result.exitCode, 3) << limit << ": " << result.err;
    EXPECT_NE(result.err.find("writing the screen recording " + gifPath().string() + " failed"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(messages(result.err), 1u) << result.err;
    EXPECT_LE(fs::file_size(gifPath()), static_cast<uintmax_t>(limit));
    GifAnimation gif;
    std::string error;
    ASSERT_TRUE(readGif(gifPath().string(), gif, &error)) << limit << ": " << error;
    EXPECT_GE(gif.frames.size(), 1u) << limit;
  }
}

// --- The writer on its own ----------------------------------------------------

// The 640x350 picture of a video memory, as 0x00RRGGBB.
std::vector<uint32_t> pictureOf(const VideoMemory& video) {
  std::vector<uint32_t> picture(size_t{640} * 350);
  scanOut(video, picture);
  return picture;
}

std::vector<uint32_t> lastCanvas(const GifAnimation& gif) {
  std::vector<uint32_t> canvas;
  for (size_t i = 0; i < gif.frames.size(); ++i) gif.paint(i, canvas);
  return canvas;
}

// The display given back after the run's last picture never shows, however
// long the writer goes on sampling before it is closed; the last picture
// holds to the end.
TEST_F(GifE2e, WhatComesAfterTheLastPictureIsNotRecorded) {
  const auto video = std::make_unique<VideoMemory>();
  video->setMode(VideoMode::Ega640x350);
  video->fillPixelRows(0, 14, 7);
  ProgramClock clock;
  clock.start(1.0, 0.0);
  GifWriter gif;
  std::string error;
  ASSERT_TRUE(gif.open(gifPath().string(), &error)) << error;
  gif.start(clock, *video);
  std::this_thread::sleep_for(100ms);
  // Drawn and left at once, as the run's end does: no sample saw it.
  video->fillPixelRows(14, 28, 4);
  const std::vector<uint32_t> last = pictureOf(*video);
  gif.finalPicture(*video);
  video->setMode(VideoMode::Text80x25);
  video->setCell(0, 0, 'X', 0x1F);
  std::this_thread::sleep_for(100ms);
  const double end = clock.elapsed();
  gif.close(end);
  EXPECT_FALSE(gif.incomplete());

  const GifAnimation read = readBack(gifPath());
  expectWellFormed(read);
  EXPECT_EQ(lastCanvas(read), rowsAsShownAt480(last));
  EXPECT_NEAR(read.totalCentis(), end * 100, kFrameCentis + 1);
}

// A screen held for longer than a frame's delay can say (655.35 s) keeps
// its whole time, told in pieces that change nothing; a screen that looks
// as the last makes no frame; one less than a frame's time after the last
// takes its place.
TEST_F(GifE2e, EachScreenKeepsItsTimeHoweverLongOrShort) {
  const auto video = std::make_unique<VideoMemory>();
  video->setMode(VideoMode::Ega640x350);
  const auto state = std::make_unique<VideoState>();
  GifEncoder encoder;
  std::string error;
  ASSERT_TRUE(encoder.open(gifPath().string(), &error)) << error;
  video->copyStateFromWriter(*state);
  encoder.add(*state, 0);
  encoder.add(*state, 50);  // unchanged
  video->fillPixelRows(100, 200, 2);
  video->updateStateFromWriter(*state);
  encoder.add(*state, 100);
  video->setPaletteRegister(0, 9);  // a moment later, a flash
  video->updateStateFromWriter(*state);
  encoder.add(*state, 101);
  const std::vector<uint32_t> last = pictureOf(*video);
  constexpr int kTwentyMinutes = 120000;
  encoder.finish(100 + kTwentyMinutes);

  const GifAnimation read = readBack(gifPath());
  expectWellFormed(read);
  EXPECT_EQ(read.totalCentis(), 100 + kTwentyMinutes);
  ASSERT_GE(read.frames.size(), 3u);
  EXPECT_EQ(read.frames[0].delayCentis, 100) << "the unchanged screen made no frame";
  // The background's new colour is outside the default palette: the frame
  // brings the 16 the palette holds.
  std::vector<uint32_t> flashed = read.globalColours;
  flashed[0] = egaColour(9);
  EXPECT_EQ(read.frames[1].localColours, flashed) << "the flash took the change's place";
  for (const auto& f : read.frames) EXPECT_LE(f.delayCentis, 65535);
  EXPECT_EQ(lastCanvas(read), rowsAsShownAt480(last));
}

}  // namespace
}  // namespace zimbrook
