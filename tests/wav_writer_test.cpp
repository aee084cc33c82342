/*
 * Records speaker changes through WavWriter into real files under the test temp folder, then reads
 * them back and measures length, onset, pitch and silence. Times are in seconds of program time,
 * and the order is open, then changes, then close with the end time, which sets how long the
 * recording runs. Failures are checked too: a missing folder, a file size limit met midway and a
 * device that takes no data. The tests that read a file back share one path and one reader in the
 * fixture.
 */
#include "capture/wav_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "machine/program_clock.h"
#include "machine/speaker.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

constexpr int kRate = WavWriter::kSampleRate;

class WavWriterTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove(path_); }

  // Test name and process id keep tests running at the same time in separate processes off each
  // other's file.
  std::string path_ = [] {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "WavWriter." + test->name() + "." + std::to_string(getpid()) +
           ".wav";
  }();

  // A file that can't be read fails the test here, and the empty result lets the caller's own
  // checks run on without a null access.
  WavFile readBack() {
    std::string error;
    auto wav = readWav(path_, &error);
    EXPECT_TRUE(wav) << error;
    return wav ? *wav : WavFile{};
  }
};

// Where a tone starts from silence: half its level.
double onset(const std::vector<int16_t>& s, double from) {
  // The threshold comes to about 4915, half of a level of 0.3 of full scale.
  return soundStart(s, kRate, from, 0.3 * 32767 / 2);
}

TEST_F(WavWriterTest, RecordsTheRunInProgramTime) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path_, &error)) << error;
  writer.speakerChanged(0.1, true, 2711);
  writer.speakerChanged(0.6, false, 2711);
  writer.close(1.25);

  const WavFile wav = readBack();
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.sampleRate, kRate);
  EXPECT_EQ(wav.bitsPerSample, 16);
  EXPECT_EQ(wav.dataBytes, 2 * wav.samples.size());
  // A RIFF size leaves out the 8 bytes of the chunk's own id and size field.
  EXPECT_EQ(wav.riffBytes, std::filesystem::file_size(path_) - 8);
  EXPECT_NEAR(double(wav.samples.size()), 1.25 * kRate, 1.0);

  EXPECT_LE(peakLevel(wav.samples, kRate, 0.0, 0.099), 1);
  // Two microseconds is far less than one sample at usual audio rates, so the onset has to be
  // placed between samples, not rounded to the nearest one.
  EXPECT_NEAR(onset(wav.samples, 0.0), 0.1, 2e-6);
  EXPECT_NEAR(toneFrequency(wav.samples, kRate, 0.15, 0.55) / Speaker::frequency(2711), 1.0, 0.005);
  EXPECT_LE(peakLevel(wav.samples, kRate, 0.602, 1.25), 1);
}

TEST_F(WavWriterTest, OpenFailsWithAMessageForAMissingFolder) {
  const std::string bad =
      ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/sound.wav";
  WavWriter writer;
  std::string error;
  EXPECT_FALSE(writer.open(bad, &error));
  EXPECT_NE(error.find(bad), std::string::npos) << error;
  EXPECT_FALSE(std::filesystem::exists(bad));
  // Nothing is recorded, and closing is harmless.
  writer.speakerChanged(0.0, true, 2711);
  writer.close(1.0);
  writer.close(1.0);
}

TEST_F(WavWriterTest, ClosingTwiceKeepsTheFile) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path_, &error)) << error;
  writer.speakerChanged(0.0, true, 2711);
  writer.close(0.5);
  // The later end time must not lengthen the file: it stays at 0.5 s.
  writer.close(2.0);
  EXPECT_NEAR(double(readBack().samples.size()), 0.5 * kRate, 1.0);
}

TEST_F(WavWriterTest, ChangesFromTwoThreadsGiveTheirTones) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path_, &error)) << error;
  Speaker speaker;
  speaker.setListener(&writer);

  // Each thread plays every other 0.2 s segment, as the script and the
  // fast tick take turns. Each segment opens with a burst of changes, more
  // than the writer's queue holds, before it settles on its tone.
  const std::vector<uint16_t> tones = {2711, 1193, 4560, 1355, 9121, 2280};
  constexpr double kStart = 0.1, kSegment = 0.2;
  std::mutex mutex;
  std::condition_variable turnChanged;
  size_t turn = 0;
  auto play = [&](size_t parity) {
    for (size_t i = parity; i < tones.size(); i += 2) {
      // The lock is held for the whole segment, so the two threads' speaker calls never overlap
      // and their time stamps arrive in rising order.
      std::unique_lock lock(mutex);
      turnChanged.wait(lock, [&] { return turn == i; });
      const double start = kStart + i * kSegment;
      if (i == 0) speaker.switchOn(true, start);
      // The 3000 changes are 10 microseconds apart and end at start + 0.02999, just before the
      // settling change at start + 0.03. Adding k % 2 makes successive divisors differ, so none
      // repeats the one before. Pitch is measured only from start + 0.04.
      for (int k = 0; k < 3000; ++k)
        speaker.setDivisor(uint16_t(tones[i] + k % 2), start + k * 1e-5);
      speaker.setDivisor(tones[i], start + 0.03);
      ++turn;
      turnChanged.notify_all();
    }
  };
  std::thread even(play, 0), odd(play, 1);
  even.join();
  odd.join();
  // Six segments of 0.2 s after 0.1 s of silence end at 1.3 s, so the file runs to 1.4 s.
  const double end = kStart + tones.size() * kSegment;
  speaker.switchOn(false, end);
  speaker.setListener(nullptr);
  writer.close(end + 0.1);

  const WavFile wav = readBack();
  EXPECT_NEAR(double(wav.samples.size()), (end + 0.1) * kRate, 1.0);
  for (size_t i = 0; i < tones.size(); ++i) {
    const double start = kStart + i * kSegment;
    EXPECT_NEAR(toneFrequency(wav.samples, kRate, start + 0.04, start + kSegment) /
                    Speaker::frequency(tones[i]),
                1.0, 0.005)
        << "segment " << i;
  }
  EXPECT_LE(peakLevel(wav.samples, kRate, end + 0.002, end + 0.1), 1);
}

TEST_F(WavWriterTest, LongSilenceIsWrittenInFull) {
  WavWriter writer;
  std::string error;
  ASSERT_TRUE(writer.open(path_, &error)) << error;
  writer.speakerChanged(0.5, true, 2711);
  writer.speakerChanged(0.7, false, 2711);
  writer.speakerChanged(90.0, true, 1193);
  writer.speakerChanged(90.2, false, 1193);
  writer.close(91.0);

  const WavFile wav = readBack();
  EXPECT_NEAR(double(wav.samples.size()), 91.0 * kRate, 1.0);
  EXPECT_LE(peakLevel(wav.samples, kRate, 0.702, 89.999), 1);
  // The search starts at 1.0, past the first tone, so it finds the one that follows 89.3 s of
  // silence.
  EXPECT_NEAR(onset(wav.samples, 1.0), 90.0, 2e-6);
  EXPECT_NEAR(toneFrequency(wav.samples, kRate, 90.01, 90.19) / Speaker::frequency(1193), 1.0,
              0.005);
}

// A disk that fills up during the run, as a file size limit: the write
// that meets it fails (SIGXFSZ ignored, as the program does).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // The signal is ignored before the limit drops, since its default action ends the process. The
    // destructor undoes the two in reverse order for the same reason.
    oldAction_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
    // without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldAction_);
  }

 private:
  rlimit saved_{};
  void (*oldAction_)(int) = SIG_DFL;
};

TEST_F(WavWriterTest, AFullDiskIsReportedOnceAndTheFileHoldsTheSoundUpToThere) {
  WavWriter writer;
  std::string error;
  ::testing::internal::CaptureStderr();
  {
    // The header and one second of sound, and a byte: half a sample.
    const FileSizeLimit limit(44 + 2 * kRate + 1);
    ASSERT_TRUE(writer.open(path_, &error)) << error;
    // Changes run from 0.0 to 4.9 s and the close is at 6.0, so most of the sound falls after the
    // limit is met at one second, yet only one report may appear.
    for (int i = 0; i < 50; ++i) writer.speakerChanged(i * 0.1, i % 2 == 0, 2711);
    writer.close(6.0);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  size_t reports = 0;
  for (size_t at = err.find("sound recording"); at != std::string::npos;
       at = err.find("sound recording", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << err;
  EXPECT_NE(err.find(path_), std::string::npos) << err;
  EXPECT_TRUE(writer.incomplete());
  // The header's sizes are those of the sound that is in the file.
  const WavFile wav = readBack();
  EXPECT_EQ(wav.samples.size(), static_cast<size_t>(kRate));
  // The limit leaves room for one byte more than this, so the odd half sample must be gone from
  // the file.
  EXPECT_EQ(std::filesystem::file_size(path_), 44u + 2 * kRate);
}

TEST_F(WavWriterTest, ADeviceWithNoRoomIsRefusedAtTheStart) {
  WavWriter writer;
  std::string error;
  // On Linux this device opens normally and fails writes for lack of space, so open() has to
  // notice the failed write, not just a failed opening.
  EXPECT_FALSE(writer.open("/dev/full", &error));
  EXPECT_NE(error.find("/dev/full"), std::string::npos) << error;
}

}  // namespace
}  // namespace zimbrook
