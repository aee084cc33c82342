// The recorder on its own: which screens become snapshots, in what order,
// within what memory, and the transcript written on a thread of its own.

#include "capture/recorder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/program_clock.h"
#include "machine/video_memory.h"
#include "support/png_reader.h"
#include "support/transcript.h"

namespace zimbrook {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Colour 15 as it comes out in a picture while the palette is left alone. lightPixel draws in 15
// and litPixels counts exact matches, so the two must stay in step.
constexpr uint32_t kWhite = 0xFFFFFF;

// Gives each test a new folder for its snapshots and transcript, and a screen of its own to draw
// on.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zimbrook_recorder_XXXXXX";
    // mkdtemp replaces the six X's in the string itself, so the folder's real name is known only
    // after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw for a folder that cannot be removed, so
    // cleaning up does not fail a test.
    fs::remove_all(dir_, ignored);
  }

  void openSnapshots(Recorder& recorder) const {
    std::string error;
    ASSERT_TRUE(recorder.openSnapshots(snapshotDir().string(), &error)) << error;
  }
  void openTranscript(Recorder& recorder) const {
    std::string error;
    ASSERT_TRUE(recorder.openTranscript(transcriptPath().string(), &error)) << error;
  }

  fs::path snapshotDir() const { return dir_ / "snapshots"; }
  fs::path transcriptPath() const { return dir_ / "transcript.txt"; }

  size_t snapshotCount() const {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(snapshotDir()))
      count += entry.path().extension() == ".png";
    return count;
  }

  // Snapshot n (from 1), or nothing if there is no such whole picture.
  std::vector<uint32_t> snapshot(size_t n) const {
    char name[32];
    // The name must match the recorder's numbering: at least four digits, so 7 is 0007.png and
    // 10000 simply grows wider.
    std::snprintf(name, sizeof name, "%04zu.png", n);
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
    std::string error;
    if (!readPng((snapshotDir() / name).string(), width, height, rgb, &error)) {
      // ASSERT macros need a function returning void, so this records a failure and returns an
      // empty picture, which litPixels counts as 0.
      ADD_FAILURE() << error;
      return {};
    }
    EXPECT_EQ(width, VideoMemory::kWidth);
    EXPECT_EQ(height, VideoMemory::kHeight);
    return rgb;
  }

  // The picture expected for the screen as it is now. It can be compared with a snapshot only if
  // nothing was drawn since that snapshot was taken.
  static std::vector<uint32_t> frameOf(const VideoMemory& video) {
    std::vector<uint32_t> frame(VideoMemory::kWidth * VideoMemory::kHeight);
    scanOut(video, frame);
    return frame;
  }

  // Screen n of a sequence, in the graphics mode: pixels 0 to n - 1 lit,
  // counted along the rows. A copy taken while the next is drawn shows n
  // or n + 1, never anything else.
  void lightPixel(int n) {
    // Rows start at 20, so n = 641 lights column 0 of row 21. The count of lit pixels then
    // identifies the screen, which the order checks below rely on.
    video().setPixel((n - 1) % VideoMemory::kWidth, 20 + (n - 1) / VideoMemory::kWidth, 15);
  }
  static size_t litPixels(const std::vector<uint32_t>& rgb) {
    size_t lit = 0;
    for (uint32_t p : rgb) lit += p == kWhite;
    return lit;
  }

  VideoMemory& video() { return *video_; }

  fs::path dir_;
  std::unique_ptr<VideoMemory> video_ = std::make_unique<VideoMemory>();
};

enum class Call { Key, Clock, Final };

struct Step {
  const char* what;
  void (*change)(VideoMemory&);
  Call call;
  // Whether this step must add exactly one picture to the folder.
  bool written;
};

// Lets a step make its call on an unchanged screen without a null check in the loop.
void nothing(VideoMemory&) {}

TEST_F(RecorderTest, TakesASnapshotWhenTheScreenLooksDifferentOrTheClockAsks) {
  // The order matters, as each step starts from the screen and the recorder left by those before
  // it. A key writes only when the visible result differs from the last picture; the clock and the
  // final call write regardless. After the final one, nothing more is written.
  const Step steps[] = {
      {"the first key", [](VideoMemory& v) { v.setCell(0, 0, 'A', 0x07); }, Call::Key, true},
      {"a key on the same screen", nothing, Call::Key, false},
      {"a character typed", [](VideoMemory& v) { v.setCell(0, 1, 'B', 0x07); }, Call::Key, true},
      {"the same character again", [](VideoMemory& v) { v.setCell(0, 1, 'B', 0x07); }, Call::Key,
       false},
      {"a colour no cell uses", [](VideoMemory& v) { v.setPaletteRegister(9, 4); }, Call::Key,
       false},
      {"the clock on the same screen", nothing, Call::Clock, true},
      {"the graphics mode", [](VideoMemory& v) { v.setMode(VideoMode::Ega640x350); }, Call::Key,
       true},
      {"a text cell behind the graphics", [](VideoMemory& v) { v.setCell(5, 5, 'Z', 0x07); },
       Call::Key, false},
      {"the cursor, not shown in graphics", [](VideoMemory& v) { v.setCursorPosition(3, 3); },
       Call::Key, false},
      {"a pixel", [](VideoMemory& v) { v.setPixel(10, 10, 15); }, Call::Key, true},
      {"rows scrolled", [](VideoMemory& v) { v.movePixelRows(1, 0, 20); }, Call::Key, true},
      {"the clock on a changed screen", [](VideoMemory& v) { v.setPixel(0, 300, 2); }, Call::Clock,
       true},
      {"a key on the screen the clock took", nothing, Call::Key, false},
      {"the last", nothing, Call::Final, true},
      {"a key after the last", [](VideoMemory& v) { v.setPixel(11, 11, 15); }, Call::Key, false},
      {"the clock after the last", nothing, Call::Clock, false},
  };
  Recorder recorder;
  openSnapshots(recorder);
  size_t written = 0;
  for (const Step& step : steps) {
    step.change(video());
    switch (step.call) {
      case Call::Key: recorder.keyTaken(video()); break;
      case Call::Clock: recorder.snapshotNow(video()); break;
      case Call::Final: recorder.finalSnapshot(video()); break;
    }
    // Pictures are written behind the caller's back, so the folder can be counted only after the
    // queue has been emptied.
    recorder.drain();
    written += step.written;
    // Stops the test at the first wrong count, since the running total is also the number of the
    // next picture to be read.
    ASSERT_EQ(snapshotCount(), written) << step.what;
    if (step.written) {
      EXPECT_EQ(snapshot(written), frameOf(video())) << step.what;
    }
  }
  recorder.close();
  EXPECT_EQ(snapshotCount(), written);
}

TEST_F(RecorderTest, AFloodLosesNoSnapshotAndHoldsNoMoreThanItsBound) {
  // A bound of its own keeps the flood short: it is the same wait.
  constexpr size_t kBound = 100 * sizeof(VideoState);
  // Each half sends 150 screens against a bound of 100 states, so the queue fills unless the
  // writer keeps pace, and keyTaken then has to wait for room.
  constexpr int kSnapshots = 300;
  video().setMode(VideoMode::Ega640x350);
  Recorder recorder(Recorder::TranscriptWrites::Immediately, kBound);
  openSnapshots(recorder);
  int n = 0;
  auto flood = [&](int count) {
    for (int i = 0; i < count; ++i) {
      lightPixel(++n);
      recorder.keyTaken(video());
    }
  };
  flood(kSnapshots / 2);
  // The bound is a whole number of states, so a full queue reaches it exactly; a larger peak would
  // mean a state was taken in beyond it.
  EXPECT_EQ(recorder.peakStateBytes(), kBound) << "the flood fills the queue to its bound";
  recorder.drain();
  EXPECT_LE(recorder.stateBytes(), kBound / 2) << "most is given back once written";
  flood(kSnapshots / 2);
  EXPECT_EQ(recorder.peakStateBytes(), kBound);
  // Most of these are still queued: closing writes them all.
  recorder.close();

  ASSERT_EQ(snapshotCount(), static_cast<size_t>(kSnapshots));
  // Picture i must show exactly i lit pixels, which rules out a lost, doubled or swapped snapshot
  // in one check.
  for (int i = 1; i <= kSnapshots; ++i)
    ASSERT_EQ(litPixels(snapshot(static_cast<size_t>(i))), static_cast<size_t>(i)) << i;
}

TEST_F(RecorderTest, SnapshotsOnTheClockFromAnotherThreadKeepTheScreensOrder) {
  constexpr int kKeys = 150;
  video().setMode(VideoMode::Ega640x350);
  Recorder recorder;
  openSnapshots(recorder);
  std::atomic<bool> done{false};
  // Asks for snapshots without a pause until told to stop, while the main thread draws and reports
  // keys on the same screen.
  std::thread clock([&] {
    while (!done.load()) recorder.snapshotNow(video());
  });
  // Slower than the writer, so the clock's snapshots are copied while the
  // keys' are taken.
  for (int n = 1; n <= kKeys; ++n) {
    lightPixel(n);
    recorder.keyTaken(video());
    std::this_thread::sleep_for(2ms);
  }
  done.store(true);
  clock.join();
  recorder.close();

  const size_t count = snapshotCount();
  // Every key changes the screen and so gives a picture; more than that proves the clock's thread
  // added some of its own.
  ASSERT_GT(count, static_cast<size_t>(kKeys));
  // One more than the keys, because the clock may take the screen before the first pixel is lit,
  // which counts as 0.
  std::vector<bool> seen(kKeys + 1);
  size_t before = 0;
  for (size_t i = 1; i <= count; ++i) {
    const size_t lit = litPixels(snapshot(i));
    // Equal counts are allowed, since the clock may take the same screen many times; only a step
    // back is an error.
    ASSERT_GE(lit, before) << "snapshot " << i << " shows an older screen than the one before";
    ASSERT_LE(lit, static_cast<size_t>(kKeys));
    seen[lit] = true;
    before = lit;
  }
  for (int n = 1; n <= kKeys; ++n) EXPECT_TRUE(seen[n]) << "no snapshot of key " << n;
}

// The copy a snapshot on the clock takes says when the script drew into
// it. Here the script draws each pixel of a top row, then the same pixel
// of a bottom row: a whole screen has the two rows equal but for the one
// pixel under way, and a copy that read the top early and the bottom late
// shows them apart.
TEST_F(RecorderTest, ACopyFromAnotherThreadSaysWhetherTheScriptDrewIntoIt) {
  constexpr int kTop = 10, kBottom = 340;
  video().setMode(VideoMode::Ega640x350);
  auto copy = std::make_unique<VideoState>();
  ASSERT_TRUE(video().copyState(*copy)) << "nothing draws yet";

  std::atomic<bool> done{false};
  std::thread script([&] {
    // Runs through 1 to 15 and back to 1 (15 % 15 + 1), so each pass changes every pixel of both
    // rows and a mixed copy cannot look whole by chance. Relaxed order is enough because the flag
    // carries no other data.
    for (uint8_t colour = 1; !done.load(std::memory_order_relaxed); colour = colour % 15 + 1)
      for (int x = 0; x < VideoMemory::kWidth; ++x) {
        video().setPixel(x, kTop, colour);
        video().setPixel(x, kBottom, colour);
      }
  });
  int whole = 0, drawnInto = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Goes on until at least 50 copies were tried and one of them was drawn into, or ten seconds
  // have passed. Fifty whole copies alone do not end it, as the check for a noticed drawing would
  // still be open.
  while ((drawnInto == 0 || whole + drawnInto < 50) &&
         std::chrono::steady_clock::now() < deadline) {
    if (!video().copyState(*copy)) {
      // A copy that reports drawing may hold parts of two screens, so its pixels are not looked
      // at.
      ++drawnInto;
      continue;
    }
    ++whole;
    int apart = 0;
    for (int x = 0; x < VideoMemory::kWidth; ++x)
      apart += copy->pixels[kTop * VideoMemory::kWidth + x] !=
               copy->pixels[kBottom * VideoMemory::kWidth + x];
    EXPECT_LE(apart, 1) << "a copy called whole shows a screen that never was";
  }
  done.store(true);
  script.join();
  EXPECT_GT(drawnInto, 0) << "no copy noticed the drawing";
  // The answer belongs to each copy: with the drawing thread joined, the next one must be whole
  // again.
  EXPECT_TRUE(video().copyState(*copy)) << "the drawing is over";
}

TEST_F(RecorderTest, LinesOnTheWriterThreadKeepTheTimeTheRowWasLeft) {
  // The clock moves only by advance() here. It stands at 7.5 when the waiting starts, so a stamp
  // taken at writing time instead of at the call could show 7.500 where 1.250 is expected.
  ProgramClock clock;
  clock.startManual(0);
  Recorder recorder(Recorder::TranscriptWrites::OnWriterThread);
  recorder.setClock(&clock);
  openTranscript(recorder);
  clock.advance(1.25);
  // The explicit length keeps the NUL and the blank after it in the view; a plain literal would
  // stop at the NUL. The transcript must drop all three trailing characters.
  recorder.rowLeft(std::string_view("one \0 ", 6));
  clock.advance(1.25);
  recorder.screenCleared();
  clock.advance(5);
  // In the file while the run goes on: a script watching it decides on it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (readTranscript(transcriptPath().string()).size() < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  const auto lines = readTranscript(transcriptPath().string());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].stamp, "1.250");
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].stamp, "2.500");
  EXPECT_EQ(lines[1].text, "\f");
  recorder.close();
}

TEST_F(RecorderTest, CloseWritesEveryLineStillQueued) {
  // Enough lines that many are likely to be still waiting when close() is called right after the
  // loop.
  constexpr int kLines = 20000;
  Recorder recorder(Recorder::TranscriptWrites::OnWriterThread);
  openTranscript(recorder);
  for (int i = 0; i < kLines; ++i) recorder.rowLeft("row " + std::to_string(i));
  recorder.close();
  const auto lines = readTranscript(transcriptPath().string());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(lines[i].text, "row " + std::to_string(i));
}

TEST_F(RecorderTest, AFailedTranscriptIsReportedOnceAndTheSnapshotsGoOn) {
  for (const auto writes :
       {Recorder::TranscriptWrites::Immediately, Recorder::TranscriptWrites::OnWriterThread}) {
    Recorder recorder(writes);
    std::string error;
    // On Linux this device opens normally but fails each write for lack of space, so the error
    // shows only once lines are written.
    ASSERT_TRUE(recorder.openTranscript("/dev/full", &error)) << error;
    openSnapshots(recorder);
    ::testing::internal::CaptureStderr();
    recorder.rowLeft("one");
    recorder.screenCleared();
    recorder.keyTaken(video());
    recorder.rowLeft("two");
    recorder.close();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string report = "zimbrook: writing the transcript /dev/full failed";
    ASSERT_NE(said.find(report), std::string::npos) << said;
    // Searches again from one character past the first report; finding nothing proves that the
    // later lines did not repeat it.
    EXPECT_EQ(said.find(report, said.find(report) + 1), std::string::npos) << said;
    EXPECT_EQ(snapshotCount(), 1u);
    // The second round counts from an empty folder again.
    fs::remove_all(snapshotDir());
  }
}

}  // namespace
}  // namespace zimbrook
