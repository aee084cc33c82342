// The run recorded as a video with its sound, on the real binary: read back
// with Debian's ffprobe and ffmpeg, its streams and length for each kind,
// its frames against the snapshots of the same run, its sound against the
// WAV of the same run, its timing at two time scales, and the file as a
// break, a signal or a full disk leaves it. Then the writer on its own:
// a flash shorter than a frame, and nothing after the last picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/video_encoder.h"
#include "capture/video_writer.h"
#include "machine/program_clock.h"
#include "machine/video_memory.h"
#include "support/e2e_fixture.h"
#include "support/run_times.h"
#include "support/script_model.h"
#include "support/video_reader.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 960;
constexpr double kFrame = 1.0 / 60;
constexpr int kRate = 48000;

// A sanitized build is many times slower: a screen held for a key stands
// longer before it, and the run's end comes later after its last line (the
// last picture copied, the display given back: real time, multiplied by
// the time scale). Recording may move a line as much as snapshots may.
#ifdef ZIMBROOK_SANITIZED
constexpr auto kScreenStands = 1500ms;
constexpr double kEndAfterLastLine = 3.0;
constexpr TimeTolerance kLineTimes{.allowed = 3.0, .heldUp = 0.25, .holdUps = 2};
#else
// The run's end takes a few milliseconds of real time after its last line
// under a full test run's load (up to ten seen, as the GIF's tests say):
// 50 ms allowed, a second of program time at 20 times speed.
constexpr auto kScreenStands = 300ms;
constexpr double kEndAfterLastLine = 1.0;
constexpr TimeTolerance kLineTimes{.allowed = 0.05, .heldUp = 0.25, .holdUps = 2};
#endif

// What each kind holds.
struct Kind {
  const char* name;
  std::string extension;
  std::string format;  // as ffprobe names the container
  std::string videoCodec, pixelFormat, audioCodec;
  bool lossless;
};

const Kind kMp4{"Mp4", ".mp4", "mov,mp4,m4a,3gp,3g2,mj2", "h264", "yuv420p", "aac", false};
const Kind kWebM{"WebM", ".webm", "matroska,webm", "vp9", "yuv420p", "opus", false};
const Kind kMatroska{"Matroska", ".mkv", "matroska,webm", "h264", "gbrp", "flac", true};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// How close a decoded frame must be to the screen it shows: lossless
// exactly, else as the codec loses.
constexpr double kLeastPsnr = 35.0;

class VideoE2e : public E2eTest {
 protected:
  fs::path videoPath(const Kind& kind) const { return dir_ / ("run" + kind.extension); }
  fs::path wavPath() const { return dir_ / "run.wav"; }

  // What every recording holds: the kind's streams, 1280x960 at 60 frames
  // a second, mono sound at 48 kHz, and nothing ffprobe finds wrong.
  static VideoProbe expectWellFormed(const fs::path& path, const Kind& kind) {
    VideoProbe probe;
    std::string error;
    EXPECT_TRUE(probeVideo(path.string(), probe, &error)) << error;
    EXPECT_EQ(probe.errors, "") << path;
    EXPECT_EQ(probe.formatName, kind.format);
    const VideoProbe::Stream* video = probe.first("video");
    const VideoProbe::Stream* audio = probe.first("audio");
    EXPECT_EQ(probe.streams.size(), 2u);
    if (!video || !audio) {
      ADD_FAILURE() << path << " lacks the picture or the sound";
      return probe;
    }
    EXPECT_EQ(video->codec, kind.videoCodec);
    EXPECT_EQ(video->pixelFormat, kind.pixelFormat);
    EXPECT_EQ(video->width, kWidth);
    EXPECT_EQ(video->height, kHeight);
    EXPECT_DOUBLE_EQ(video->frameRate, 60.0);
    EXPECT_EQ(audio->codec, kind.audioCodec);
    EXPECT_EQ(audio->sampleRate, kRate);
    EXPECT_EQ(audio->channels, 1);
    return probe;
  }

  // A snapshot as the video shows it, RGB at 1280x960.
  static std::vector<uint8_t> snapshotAsShown(const fs::path& png) {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    std::string error;
    EXPECT_TRUE(readPng(png.string(), width, height, rgb, &error)) << error;
    if (width != 640 || height != 350) return {};
    return pictureAsShownAt(rgb, kWidth, kHeight);
  }

  static double lineTime(const std::vector<TranscriptLine>& lines, const std::string& text) {
    for (const TranscriptLine& line : lines)
      if (line.text == text) return line.seconds();
    ADD_FAILURE() << "no line '" << text << "'";
    return 0;
  }
};

// --- Each kind ------------------------------------------------------------------

class VideoKinds : public VideoE2e, public ::testing::WithParamInterface<Kind> {};

// Keys held back until the program waits for them, so each snapshot's
// screen stands for seconds of program time: the calibration's prompt, the
// gate, and the first scene's first wait, where the end of the keys ends
// the run. The frame in the middle of each such stand is that snapshot,
// and the last frame the run's last picture. The file lasts the run, its
// picture and its sound alike, to within a frame.
TEST_P(VideoKinds, HoldTheKindsStreamsAndShowTheSnapshotsScreens) {
  const Kind& kind = GetParam();
  ChildProcess child;
  ASSERT_TRUE(start(child, concat(headless(), {"--video=" + videoPath(kind).string()})));
  ASSERT_TRUE(waitForLastLine(child, kPrompt2));
  std::this_thread::sleep_for(kScreenStands);
  ASSERT_TRUE(child.write("x"));
  ASSERT_TRUE(waitForLastLine(child, kHello));
  std::this_thread::sleep_for(kScreenStands);
  ASSERT_TRUE(child.write("3"));
  ASSERT_TRUE(waitForLastLine(child, "Press a key."));
  const ChildResult result = child.wait(120s);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(result.err, "");

  const VideoProbe probe = expectWellFormed(videoPath(kind), kind);
  const std::vector<TranscriptLine> lines = readTranscript(transcriptPath().string());
  ASSERT_FALSE(lines.empty());
  const double end = lines.back().seconds();
  EXPECT_GE(probe.duration, end - kFrame);
  EXPECT_LE(probe.duration, end + kEndAfterLastLine + kFrame);
  std::string error;
  const std::vector<std::string> frames = frameChecksums(videoPath(kind).string(), &error);
  ASSERT_EQ(error, "");
  EXPECT_NEAR(static_cast<double>(frames.size()) * kFrame, probe.duration, kFrame + 1e-3);
  if (const VideoProbe::Stream* video = probe.first("video"); video && video->duration > 0) {
    // Where the container says how long each lasts, they agree.
    EXPECT_NEAR(video->duration, probe.first("audio")->duration, kFrame);
  }

  const std::vector<std::string> snapshots = snapshotNames();
  ASSERT_GE(snapshots.size(), 3u) << "the prompt, the gate, the end";
  const std::vector<int64_t> chosen = {static_cast<int64_t>((lineTime(lines, kPrompt2) + 2.0) * 60),
                                       static_cast<int64_t>((lineTime(lines, kHello) + 2.0) * 60),
                                       static_cast<int64_t>(frames.size()) - 1};
  const auto decoded = decodeFrames(videoPath(kind).string(), chosen, kWidth, kHeight, &error);
  ASSERT_EQ(error, "");
  for (size_t i = 0; i < chosen.size(); ++i) {
    const std::string& name = i + 1 < chosen.size() ? snapshots[i] : snapshots.back();
    const std::vector<uint8_t> expected = snapshotAsShown(snapshotDir() / name);
    if (kind.lossless) {
      EXPECT_TRUE(decoded[i] == expected) << "frame " << chosen[i] << " is not " << name;
    } else {
      EXPECT_GT(psnr(decoded[i], expected), kLeastPsnr) << "frame " << chosen[i] << ", " << name;
    }
  }
}

// A file size limit stands in for a full disk. The run goes on to its end;
// the video says so once and ends, still whole and within the limit, at
// the last frame it had room for: the status says a recording stops short.
TEST_P(VideoKinds, AFullDiskEndsTheFileAtTheLastFrameThatFit) {
  const Kind& kind = GetParam();
  constexpr long kLimit = 120000;
  const ChildResult result = runChild(
      "/usr/bin/prlimit",
      {"--fsize=" + std::to_string(kLimit), "--", kBinary, "--display=none", "--time-scale=20",
       "--transcript=" + transcriptPath().string(), "--video=" + videoPath(kind).string()},
      "x3ab3", 120s);
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, 3) << result.err;
  EXPECT_NE(result.err.find("writing the video " + videoPath(kind).string() + " failed"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(messages(result.err), 1u) << result.err;
  EXPECT_LE(fs::file_size(videoPath(kind)), static_cast<uintmax_t>(kLimit));
  const VideoProbe probe = expectWellFormed(videoPath(kind), kind);
  const std::vector<TranscriptLine> lines = readTranscript(transcriptPath().string());
  ASSERT_FALSE(lines.empty());
  EXPECT_GT(probe.duration, 0.5) << "frames from the start";
  EXPECT_LT(probe.duration, lines.back().seconds()) << "not the whole run";
}

// The codecs are FFmpeg's, not sanitized: a sanitized build checks the
// program's side of them with one kind.
#ifdef ZIMBROOK_SANITIZED
INSTANTIATE_TEST_SUITE_P(E2e, VideoKinds, ::testing::Values(kMp4),
                         [](const auto& test) { return std::string(test.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(E2e, VideoKinds, ::testing::Values(kMp4, kWebM, kMatroska),
                         [](const auto& test) { return std::string(test.param.name); });
#endif

// --- The sound --------------------------------------------------------------------

// A stretch of one pitch: from its first rising zero crossing to its last.
struct Note {
  double start, end;
  bool afterSilence;  // nothing sounded for a frame or more before it
};

std::vector<double> risingCrossings(const std::vector<int16_t>& samples) {
  std::vector<double> rises;
  for (const Crossing& c : crossings(samples, kRate, 0, double(samples.size()) / kRate))
    if (c.rising) rises.push_back(c.time);
  return rises;
}

// The notes of a sound at least four periods long, split where a period is
// 3% off the note's so far (the script's notes are a semitone or more
// apart) or the sound stops.
std::vector<Note> notesOf(const std::vector<double>& rises) {
  std::vector<Note> notes;
  size_t first = 0;
  bool afterSilence = true;
  const auto close = [&](size_t last) {
    if (last >= first + 4) notes.push_back({rises[first], rises[last], afterSilence});
  };
  for (size_t i = 1; i + 1 < rises.size(); ++i) {
    const double mean = (rises[i] - rises[first]) / double(i - first);
    const double period = rises[i + 1] - rises[i];
    if (std::abs(period - mean) > 0.03 * mean) {
      close(i);
      afterSilence = period > kFrame;
      first = afterSilence ? i + 1 : i;
    }
  }
  if (!rises.empty()) close(rises.size() - 1);
  return notes;
}

// The mean frequency of the rising crossings from `from` to `to`; 0 with
// fewer than two.
double frequencyBetween(const std::vector<double>& rises, double from, double to) {
  const auto a = std::lower_bound(rises.begin(), rises.end(), from);
  const auto b = std::upper_bound(rises.begin(), rises.end(), to);
  if (b - a < 2) return 0;
  return double(b - a - 1) / (b[-1] - a[0]);
}

// Where a sound first rises past half the speaker's level after `from`.
double onsetAfter(const std::vector<int16_t>& samples, double from) {
  return soundStart(samples, kRate, from, 0.3 * 32767 / 2);
}

// The notes of the WAV that the decoded sound does not hold as they are,
// `offset` seconds later: the same pitch within 1% over each, measured
// alike in both over the note a little in from its ends (so a note later
// or earlier than the rest would be measured over its neighbour), and
// each note after a silence starting within a frame of its time.
// Each as it is missing, a line each.
std::vector<std::string> notesMissing(const std::vector<int16_t>& wav,
                                      const std::vector<int16_t>& decoded, double offset) {
  const std::vector<double> wavRises = risingCrossings(wav),
                            decodedRises = risingCrossings(decoded);
  // A lossy codec blurs a note's edges (AAC's frame is 21 ms, a short note
  // of the noises 24): its pitch is measured a little in from them.
  constexpr double kIn = 0.004;
  std::vector<std::string> missing;
  for (const Note& n : notesOf(wavRises)) {
    const std::string note =
        "the note from " + std::to_string(n.start) + " s to " + std::to_string(n.end) + " s";
    const double expected = frequencyBetween(wavRises, n.start + kIn, n.end - kIn);
    const double found =
        frequencyBetween(decodedRises, n.start + kIn + offset, n.end - kIn + offset);
    if (std::abs(found - expected) > 0.01 * expected) {
      missing.push_back(note + ": " + std::to_string(expected) + " Hz, the video's " +
                        std::to_string(found) + " Hz");
      continue;
    }
    const double from = std::max(0.0, n.start - 2 * kFrame);
    const double begins = onsetAfter(wav, from), videoBegins = onsetAfter(decoded, from);
    if (n.afterSilence && std::abs(videoBegins - begins) > kFrame)
      missing.push_back(note + " begins at " + std::to_string(begins) + " s, the video's at " +
                        std::to_string(videoBegins) + " s");
  }
  return missing;
}

class VideoSound : public VideoE2e, public ::testing::WithParamInterface<Kind> {};

// The horrific noises, left to play, then the first pause of the next
// scene, where SIGTERM ends the run: the video's sound is the WAV's of the
// same run, the same notes at the same times (the lossless kind's the
// same samples), and the file is whole.
TEST_P(VideoSound, IsTheWavsAndASignalLeavesTheFileWhole) {
  const Kind& kind = GetParam();
  ScriptChoices choices;
  choices.playNoise = true;
  const ScriptModel model = modelRun(choices);
  ChildProcess child;
  ASSERT_TRUE(start(
      child, {"--display=none", "--time-scale=20", "--transcript=" + transcriptPath().string(),
              "--wav=" + wavPath().string(), "--video=" + videoPath(kind).string()}));
  ASSERT_TRUE(child.write(model.keys.substr(0, model.wait("do you surrender").keysBefore)));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lastText().rfind("Haha!", 0) != 0 && child.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(lastText().rfind("Haha!", 0), 0u) << lastText();
  child.sendSignal(SIGTERM);
  const ChildResult result = child.wait(120s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  EXPECT_EQ(result.err, "");

  const VideoProbe probe = expectWellFormed(videoPath(kind), kind);
  std::string error;
  const std::optional<WavFile> wav = readWav(wavPath().string(), &error);
  ASSERT_TRUE(wav) << error;
  const std::vector<int16_t> sound = decodeSound(videoPath(kind).string(), kRate, &error);
  ASSERT_EQ(error, "");
  const double wavSeconds = double(wav->samples.size()) / kRate;
  EXPECT_NEAR(probe.duration, wavSeconds, kFrame);
  // A decoder gives the codec's last frame whole (AAC's 1024 samples), its
  // padding past the end too.
  constexpr double kLastFramePadding = 1024.0 / kRate;
  EXPECT_GE(double(sound.size()) / kRate, wavSeconds - kFrame);
  EXPECT_LE(double(sound.size()) / kRate, wavSeconds + kFrame + kLastFramePadding);
  if (kind.lossless) {
    EXPECT_TRUE(sound == wav->samples) << "the lossless sound is the WAV's, sample for sample";
  }
  const std::vector<Note> notes = notesOf(risingCrossings(wav->samples));
  ASSERT_GT(notes.size(), 50u) << "the noises play";
  // The first note, out of the long silence before the noises, says how
  // far the decoded sound lies from the WAV's.
  const double from = notes[0].start - 2 * kFrame;
  const double offset = onsetAfter(sound, from) - onsetAfter(wav->samples, from);
  EXPECT_LE(std::abs(offset), kFrame);
  const std::vector<std::string> missing = notesMissing(wav->samples, sound, offset);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << notes.size()
                               << " notes are not there: " << ::testing::PrintToString(missing);
}

INSTANTIATE_TEST_SUITE_P(E2e, VideoSound, ::testing::Values(kMp4, kWebM, kMatroska),
                         [](const auto& test) { return std::string(test.param.name); });

// --- The whole run ----------------------------------------------------------------

// Recording the video leaves the run's times as they were: each line of the
// transcript comes when it came in a run that records nothing, measured as
// the snapshots' test measures them. The encoder falls behind at 20 times
// speed and finishes after the run; the video lasts the whole run.
TEST_F(VideoE2e, AWholeRunKeepsItsTimesAndLastsToItsEnd) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const fs::path plainTranscript = dir_ / "plain.txt";
  std::vector<TranscriptLine> plain, recorded;
  const std::string misfits = repeatedMisfits([&] {
    ChildResult result = runChild(
        kBinary, {"--display=none", "--time-scale=20", "--transcript=" + plainTranscript.string()},
        model.keys, 120s);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe();
    result =
        runChild(kBinary,
                 {"--display=none", "--time-scale=20", "--transcript=" + transcriptPath().string(),
                  "--video=" + videoPath(kMp4).string()},
                 model.keys, 300s);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe();
    EXPECT_EQ(result.err, "");
    plain = readTranscript(plainTranscript.string());
    recorded = readTranscript(transcriptPath().string());
    if (recorded.empty()) return Misfits{{"transcript", "no transcript"}};
    return timeMisfits(plain, recorded, model, kLineTimes);
  });
  ASSERT_EQ(withCountsMasked(textsOf(recorded)), model.texts());
  EXPECT_EQ(misfits, "");
  const VideoProbe probe = expectWellFormed(videoPath(kMp4), kMp4);
  const double end = recorded.back().seconds();
  EXPECT_GE(probe.duration, end - kFrame);
  EXPECT_LE(probe.duration, end + kEndAfterLastLine + kFrame);
}

// At either time scale the video is the same: each screen the lossless
// video holds for a second or more gives way when the transcript says the
// screen changed, within two frames (and what a busy machine may hold the
// script up at 20 times speed), and the video lasts the run.
TEST_F(VideoE2e, TheClockDecidesEachFrameWhateverTheTimeScale) {
#ifdef ZIMBROOK_SANITIZED
  GTEST_SKIP() << "a sanitized build falls behind a screen's change by more than a tenth of a "
                  "second at 20 times speed";
#endif
  constexpr double kTolerance = 2 * kFrame + 0.2;
  for (const std::string scale : {"20", "5"}) {
    const fs::path path = dir_ / ("at" + scale + ".mkv");
    const std::string misfits = lastOfTries([&] {
      const ChildResult result =
          runChild(kBinary,
                   {"--display=none", "--time-scale=" + scale, "--video=" + path.string(),
                    "--transcript=" + transcriptPath().string()},
                   "x3ab3", 120s);
      EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe();
      std::string error;
      const std::vector<std::string> frames = frameChecksums(path.string(), &error);
      std::vector<double> changes;
      for (const TranscriptLine& line : readTranscript(transcriptPath().string()))
        changes.push_back(line.seconds());
      std::string found = error;
      if (changes.empty() || frames.empty()) return found + "no transcript or no frames\n";
      const double length = double(frames.size()) * kFrame;
      if (std::abs(length - changes.back()) > kTolerance)
        found += "the video lasts " + std::to_string(length) + " s, the run " +
                 std::to_string(changes.back()) + " s\n";
      int holds = 0;
      for (size_t f = 1, since = 0; f <= frames.size(); ++f) {
        if (f < frames.size() && frames[f] == frames[since]) continue;
        const double from = double(since) * kFrame, until = double(f) * kFrame;
        since = f;
        if (until - from < 1.0 || f == frames.size()) continue;
        ++holds;
        if (std::none_of(changes.begin(), changes.end(),
                         [&](double c) { return std::abs(c - until) <= kTolerance; }))
          found += "the screen held from " + std::to_string(from) + " s gives way at " +
                   std::to_string(until) + " s, when the transcript shows no change\n";
      }
      if (holds < 4) found += "only " + std::to_string(holds) + " screens held a second\n";
      return found;
    });
    EXPECT_EQ(misfits, "") << "at " << scale << " times speed";
  }
}

// A break at the launch line, or the keys ending half way through it (a
// run-time error), ends the run on its report: the file is whole and its
// last frame is the report's screen, with the GIF and the sound recorded
// beside it.
struct ReportCase {
  const char* name;
  std::string typed;  // at the launch line
};

class VideoReport : public VideoE2e, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(VideoReport, EndsTheVideoOnTheReportsScreen) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const ScriptModel::Wait& launch = model.wait("launch line");
  const ChildResult result =
      runChild(kBinary,
               {"--display=none", "--time-scale=100", "--snapshots=" + snapshotDir().string(),
                "--gif=" + (dir_ / "run.gif").string(), "--wav=" + wavPath().string(),
                "--video=" + videoPath(kMp4).string()},
               model.keys.substr(0, launch.keysBefore) + GetParam().typed, 300s);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe();
  expectWellFormed(videoPath(kMp4), kMp4);
  std::string error;
  const std::vector<uint8_t> last =
      decodeLastFrame(videoPath(kMp4).string(), kWidth, kHeight, &error);
  ASSERT_EQ(error, "");
  const std::vector<std::string> snapshots = snapshotNames();
  ASSERT_FALSE(snapshots.empty());
  EXPECT_GT(psnr(last, snapshotAsShown(snapshotDir() / snapshots.back())), kLeastPsnr);
}

INSTANTIATE_TEST_SUITE_P(E2e, VideoReport,
                         ::testing::Values(ReportCase{"Break", "Laun\x03"},
                                           ReportCase{"RunTimeError", "Laun"}),
                         [](const auto& test) { return std::string(test.param.name); });

// At 100 times speed the encoder falls far behind: the run ends on time,
// and the file is finished after it, with a progress line on standard
// error when that is a terminal (here script(1)'s); the file is whole.
TEST_F(VideoE2e, BehindTheRunTheFileIsFinishedWithAProgressLineOnATerminal) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const std::string keys = model.keys.substr(0, model.wait("do you surrender").keysBefore);
  const std::string command =
      "printf '" + keys + "' | '" + kBinary + "' --display=none --time-scale=100 --transcript='" +
      transcriptPath().string() + "' --video='" + videoPath(kMp4).string() + "'";
  const ChildResult result = runChild("/usr/bin/script", {"-qec", command, "/dev/null"}, "", 300s);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.out;
  EXPECT_NE(result.out.find("zimbrook: finishing the video: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("(100%)\r\n"), std::string::npos) << result.out;
  const VideoProbe probe = expectWellFormed(videoPath(kMp4), kMp4);
  const std::vector<TranscriptLine> lines = readTranscript(transcriptPath().string());
  ASSERT_FALSE(lines.empty());
  EXPECT_GE(probe.duration, lines.back().seconds() - kFrame);
}

// --- When the file cannot be written ------------------------------------------------

struct RefusedCase {
  const char* name;
  std::string option;  // {dir} for the test's folder
  int status;
  std::string mentions;
};

class VideoRefused : public VideoE2e, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VideoRefused, BeforeTheRunStarts) {
  const RefusedCase& c = GetParam();
  const auto withDir = [&](std::string s) {
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir_.string());
    return s;
  };
  // A file there that takes no byte, even from root.
  fs::create_symlink("/dev/full", dir_ / "full.mp4");
  const ChildResult result = runChild(
      kBinary, {"--display=none", "--transcript=" + transcriptPath().string(), withDir(c.option)},
      "x1");
  ASSERT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.exitCode, c.status) << result.err;
  EXPECT_NE(result.err.find(withDir(c.mentions)), std::string::npos) << result.err;
  EXPECT_TRUE(texts().empty()) << "the run started";
}

INSTANTIATE_TEST_SUITE_P(
    E2e, VideoRefused,
    ::testing::Values(RefusedCase{"InAMissingFolder", "--video={dir}/missing/run.mp4", 1,
                                  "cannot write the video {dir}/missing/run.mp4"},
                      RefusedCase{
                          "OnAFullDevice", "--video={dir}/full.mp4", 1,
                          "cannot write the video {dir}/full.mp4: No space left on device"}),
    [](const auto& test) { return std::string(test.param.name); });

// --- The writer on its own ----------------------------------------------------------

// Program time runs at a quarter of real time here, so a few milliseconds
// of program time are a sleep the machine keeps.
constexpr double kSlow = 0.25;

void sleepProgram(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds / kSlow));
}

// The background flashes red for 4 ms of program time, a quarter of a
// frame, while the script holds each screen: the frame it falls in shows
// it, the others the black background, and the file lasts to the end.
// What the script draws after its last picture never shows.
TEST_F(VideoE2e, AFlashShorterThanAFrameShowsAndNothingAfterTheLastPicture) {
  const fs::path path = dir_ / "flash.mkv";
  // A busy machine may hold the sleeps up past a frame: tried again then.
  const std::string misfits = lastOfTries([&]() -> std::string {
    const auto video = std::make_unique<VideoMemory>();
    video->setMode(VideoMode::Ega640x350);
    ProgramClock clock;
    clock.start(kSlow, 0.0);
    // The codecs linked into the test, as the program's module holds them.
    VideoWriter writer([](std::string*) -> std::unique_ptr<VideoCodecs> {
      return std::make_unique<VideoEncoder>();
    });
    std::string error;
    if (!writer.open(path.string(), VideoKind::Matroska, &error)) return error;
    writer.start(clock, *video);
    sleepProgram(0.1);
    video->setPaletteRegister(0, 4);  // red
    const double flashed = clock.elapsed();
    writer.screenShown(*video);
    sleepProgram(0.004);
    video->setPaletteRegister(0, 0);
    writer.screenShown(*video);
    const double back = clock.elapsed();
    sleepProgram(0.1);
    writer.finalPicture(*video);
    video->setPaletteRegister(0, 1);  // the display given back: blue
    sleepProgram(0.05);
    const double end = clock.elapsed();
    writer.close(end);
    if (writer.incomplete()) return "the file is incomplete";
    if (back - flashed >= kFrame) return "the machine held the test up";

    const std::vector<std::string> sums = frameChecksums(path.string(), &error);
    if (!error.empty()) return error;
    std::string found;
    if (static_cast<int64_t>(sums.size()) != std::llround(end * 60))
      found += std::to_string(sums.size()) + " frames for " + std::to_string(end) + " s\n";
    std::vector<int64_t> all;
    for (int64_t f = 0; f < static_cast<int64_t>(sums.size()); ++f) all.push_back(f);
    const auto frames = decodeFrames(path.string(), all, kWidth, kHeight, &error);
    if (frames.size() != sums.size()) return found + error;
    std::vector<int64_t> red;
    for (size_t f = 0; f < frames.size(); ++f) {
      const uint8_t* corner = frames[f].data();
      const bool isRed = corner[0] == 0xAA && corner[1] == 0 && corner[2] == 0;
      const bool isBlack = corner[0] == 0 && corner[1] == 0 && corner[2] == 0;
      if (!isRed && !isBlack) found += "frame " + std::to_string(f) + " is neither red nor black\n";
      if (isRed) red.push_back(static_cast<int64_t>(f));
    }
    const auto frameOfFlash = static_cast<int64_t>(std::floor(flashed * 60));
    if (red != std::vector<int64_t>{frameOfFlash})
      found += std::to_string(red.size()) + " red frames, not frame " +
               std::to_string(frameOfFlash) + " alone\n";
    return found;
  });
  EXPECT_EQ(misfits, "");
}

}  // namespace
}  // namespace zimbrook
