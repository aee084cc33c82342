// The web page's host on its native side: the pictures handed to the page,
// the keys it hands over, the rows for its live region and the sound ring
// its worklet reads.
#include "host/web/web_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/web/frame_exchange.h"
#include "host/web/speaker_ring.h"
#include "host/web/web_keys.h"
#include "host/web/web_sound.h"
#include "machine/machine.h"
#include "machine/scan_codes.h"

namespace zimbrook {
namespace {

using namespace std::chrono_literals;

// Each picture is one byte value throughout, so a reader that saw two
// pictures mixed would find two values in one buffer.
bool allOf(const uint8_t* picture, size_t bytes, uint8_t value) {
  return std::all_of(picture, picture + bytes, [value](uint8_t b) { return b == value; });
}

// The two sides taking turns, the writer publishing none to three pictures
// between takes: each take is the newest picture since the last one, and
// the picture the reader holds stays as it was while the writer fills and
// publishes others, the one being filled included.
TEST(FrameExchange, EachTakeIsTheNewestAndTheHeldPictureIsNeverWrittenTo) {
  constexpr size_t kBytes = 64;
  FrameExchange frames(kBytes);
  EXPECT_EQ(frames.take(), nullptr) << "nothing published yet";
  uint8_t published = 0, held = 0;
  const uint8_t* holding = nullptr;
  for (int turn = 0; turn < 48; ++turn) {
    const int burst = turn % 4;
    for (int i = 0; i < burst; ++i) {
      std::memset(frames.back(), ++published, kBytes);
      if (holding) {
        ASSERT_TRUE(allOf(holding, kBytes, held)) << "filled the held picture";
      }
      frames.publish();
    }
    const uint8_t* picture = frames.take();
    if (burst == 0) {
      ASSERT_EQ(picture, nullptr) << "nothing new was published";
      continue;
    }
    ASSERT_NE(picture, nullptr) << "turn " << turn;
    ASSERT_TRUE(allOf(picture, kBytes, published)) << "not picture " << int(published);
    holding = picture;
    held = published;
  }
}

// The same at full speed on two threads, each picture filled while the
// reader looks at another. Now and then the writer waits until the reader
// has taken one more, so the reader takes pictures all through the
// writer's run however the machine hands out its processors, and it ends
// on the last.
TEST(FrameExchange, TheReaderNeverSeesAPictureBeingWrittenAndEndsOnTheNewest) {
  constexpr size_t kBytes = 4096;
  constexpr int kPictures = 20000;
  constexpr int kPicturesPerWait = 500;
  FrameExchange frames(kBytes);
  std::atomic<int> taken{0};
  std::atomic<bool> done{false}, torn{false};
  std::thread writer([&] {
    for (int n = 1; n <= kPictures && !torn.load(); ++n) {
      std::memset(frames.back(), n & 0xFF, kBytes);
      frames.publish();
      // Every picture since the reader's last take is fresh to it, so there
      // is always one for it to take.
      while (n % kPicturesPerWait == 0 && taken.load() < n / kPicturesPerWait && !torn.load())
        std::this_thread::yield();
    }
    done = true;
  });
  int last = 0;
  while (!done.load() && !torn.load()) {
    const uint8_t* picture = frames.take();
    if (!picture) {
      std::this_thread::yield();
      continue;
    }
    torn = !allOf(picture, kBytes, picture[0]);
    last = picture[0];
    ++taken;
  }
  writer.join();
  ASSERT_FALSE(torn.load()) << "a torn picture, after " << taken.load() << " whole ones";
  if (const uint8_t* picture = frames.take()) last = picture[0];
  EXPECT_EQ(last, kPictures & 0xFF);
  EXPECT_EQ(frames.take(), nullptr) << "nothing new was published";
  EXPECT_GE(taken.load(), kPictures / kPicturesPerWait);
}

TEST(SpeakerRing, KeepsOrderAcrossTheWrapAndDropsWhatDoesNotFit) {
  SpeakerRing ring;
  auto change = [](uint32_t i) {
    return SpeakerRing::Change{i * 0.001, i % 2 == 1, uint16_t(1000 + i), int32_t(i)};
  };
  for (uint32_t i = 0; i < SpeakerRing::kCapacity; ++i) ASSERT_TRUE(ring.write(change(i)));
  EXPECT_FALSE(ring.write(change(SpeakerRing::kCapacity))) << "the ring is full";
  EXPECT_EQ(ring.dropped(), 1u);
  std::vector<SpeakerRing::Change> out(SpeakerRing::kCapacity);
  EXPECT_EQ(ring.take(out.data(), 1000), 1000u);
  // The next ones go round the end of the ring.
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(ring.write(change(SpeakerRing::kCapacity + i)));
  const size_t got = ring.take(out.data(), out.size());
  ASSERT_EQ(got, SpeakerRing::kCapacity - 1000 + 100);
  for (size_t i = 0; i < got; ++i) {
    const auto want = change(uint32_t(1000 + i));
    ASSERT_EQ(out[i].time, want.time) << i;
    ASSERT_EQ(out[i].on, want.on) << i;
    ASSERT_EQ(out[i].divisor, want.divisor) << i;
    ASSERT_EQ(out[i].stampMicros, want.stampMicros) << i;
  }
  EXPECT_EQ(ring.queued(), 0u);
}

// The speaker's thread writes while the worklet's reads, as in the page:
// every change arrives whole and in order (TSan checks the handover).
TEST(SpeakerRing, ChangesPassWholeBetweenThreads) {
  SpeakerRing ring;
  constexpr uint32_t kChanges = 200000;
  std::thread writer([&] {
    for (uint32_t i = 0; i < kChanges;) {
      if (ring.write({double(i), i % 3 == 0, uint16_t(i), int32_t(i)}))
        ++i;
      else
        std::this_thread::yield();
    }
  });
  std::vector<SpeakerRing::Change> out(128);
  uint32_t next = 0;
  while (next < kChanges) {
    const size_t got = ring.take(out.data(), out.size());
    for (size_t i = 0; i < got; ++i, ++next) {
      ASSERT_EQ(out[i].time, double(next));
      ASSERT_EQ(out[i].on, next % 3 == 0);
      ASSERT_EQ(out[i].divisor, uint16_t(next));
      ASSERT_EQ(out[i].stampMicros, int32_t(next));
    }
    if (!got) std::this_thread::yield();
  }
  writer.join();
}

// The page puts its sound to sleep on the `written` word (the layout's
// word 0, `asleep` word 7 set): the next write wakes it at once. Without
// the wake the sleeper would stay the whole ten seconds.
TEST(SpeakerRing, AWriteWakesAPageAsleepOnIt) {
  SpeakerRing ring;
  auto* words = static_cast<std::atomic<uint32_t>*>(const_cast<void*>(ring.address()));
  std::atomic<bool> sleeping{false};
  std::thread page([&] {
    words[7].store(1);
    const uint32_t seen = words[0].load();
    sleeping = true;
    while (words[0].load() == seen) sleepWhileIs(words[0], seen, 10'000'000'000);
    words[7].store(0);
  });
  while (!sleeping) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // well into its sleep
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ring.write({1.0, true, 1000, 0}));
  page.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

std::string row(std::string text) {
  text.resize(80, ' ');
  return text;
}

TEST(WebTranscript, GivesTheRowsAsTheTranscriptWritesThemOnceEach) {
  WebTranscript transcript;
  transcript.rowLeft(row("Hello.  Testing, testing, 123."));
  transcript.screenCleared();
  transcript.rowLeft(row("\x01 caf\x82 \x03"));
  transcript.rowLeft(std::string(80, '\0'));
  EXPECT_EQ(transcript.take(), "Hello.  Testing, testing, 123.\n\f\n\u263A caf\u00E9 \u2665\n\n");
  EXPECT_EQ(transcript.take(), "");
}

TEST(WebTranscript, AnUntakenBacklogLosesItsOldestWholeRows) {
  WebTranscript transcript;
  const size_t rows = WebTranscript::kMostKept / 10;
  for (size_t i = 0; i < rows; ++i) transcript.rowLeft(row("row " + std::to_string(i)));
  const std::string kept = transcript.take();
  EXPECT_LE(kept.size(), WebTranscript::kMostKept);
  EXPECT_EQ(kept.rfind("row " + std::to_string(rows - 1) + "\n"),
            kept.size() - 5 - std::to_string(rows - 1).size());
  EXPECT_EQ(kept.compare(0, 4, "row "), 0) << "the first row kept is whole";
}

// The presenter's sleep on a still screen: each way it must end, long
// before its safety net of a minute.
TEST(VideoMemoryWatch, AChangeOrAWakeAfterTheTicketEndsTheWait) {
  struct Case {
    const char* what;
    void (*act)(VideoMemory&);
    bool beforeTheWait;  // acted on between the ticket and the wait
  };
  for (const Case& c : {
           Case{"a pixel set", [](VideoMemory& v) { v.setPixel(1, 1, 4); }, false},
           Case{"a cell set", [](VideoMemory& v) { v.setCell(0, 0, 'A', 7); }, false},
           Case{"a wake", [](VideoMemory& v) { v.wakeWatcher(); }, false},
           Case{"a wake after the ticket", [](VideoMemory& v) { v.wakeWatcher(); }, true},
       }) {
    SCOPED_TRACE(c.what);
    VideoMemory video;
    const uint32_t ticket = video.watchTicket();
    const uint32_t seen = video.changes();
    if (c.beforeTheWait) c.act(video);
    auto waited = std::async(std::launch::async, [&] { video.waitForChange(seen, ticket, 60s); });
    if (!c.beforeTheWait) {
      std::this_thread::sleep_for(20ms);  // most often asleep by now; either way it must end
      c.act(video);
    }
    EXPECT_EQ(waited.wait_for(20s), std::future_status::ready);
  }
}

// What the page looks at before it takes anything: the count moves after
// every picture published, row kept and the end.
TEST(WebHostNews, MovesAfterEachPictureRowAndTheEnd) {
  WebHost host({.mute = true});
  Machine machine;
  SpeakerFanOut sound;
  machine.clock.start(1.0, 0.0);
  host.start(machine, sound);
  std::thread presenter([&] { host.run(machine); });
  uint32_t news = 0;
  auto moved = [&] {
    const uint32_t before = news;
    for (int i = 0; i < 400 && host.news().load() == before; ++i) std::this_thread::sleep_for(5ms);
    news = host.news().load();
    return news != before;
  };
  EXPECT_TRUE(moved()) << "the first picture";
  EXPECT_NE(host.takeFrame(), nullptr);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.news().load(), news) << "a still screen brings none";
  machine.video.setCell(0, 0, 'Z', 7);
  EXPECT_TRUE(moved()) << "a changed picture";
  EXPECT_NE(host.takeFrame(), nullptr);
  host.transcript().rowLeft(std::string(80, ' '));
  EXPECT_TRUE(moved()) << "a row";
  host.scriptEnded();
  presenter.join();
  host.finished(0, "");
  EXPECT_TRUE(moved()) << "the end";
  host.close();
}

// A host presenting a machine on its own thread, as the page's session runs it.
class WebHostTest : public ::testing::Test {
 protected:
  void start(WebHost::Settings settings = {.mute = true}) {
    host_ = std::make_unique<WebHost>(settings);
    machine_.clock.start(1.0, 0.0);
    host_->start(machine_, sound_);
    presenter_ = std::thread([this] { host_->run(machine_); });
  }
  void TearDown() override {
    if (host_) {
      host_->scriptEnded();
      presenter_.join();
      host_->close();
    }
  }
  // The next picture, waiting for it a while.
  const uint8_t* nextFrame() {
    for (int i = 0; i < 400; ++i) {
      if (const uint8_t* frame = host_->takeFrame()) return frame;
      std::this_thread::sleep_for(5ms);
    }
    return nullptr;
  }
  static uint32_t rgbaAt(const uint8_t* frame, int x, int y) {
    const uint8_t* p = frame + 4 * (y * VideoMemory::kWidth + x);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }

  Machine machine_;
  SpeakerFanOut sound_;
  std::unique_ptr<WebHost> host_;
  std::thread presenter_;
};

TEST_F(WebHostTest, PresentsEachChangeOnceAsRgbaThroughThePalette) {
  machine_.video.setMode(VideoMode::Ega640x350);
  start();
  ASSERT_NE(nextFrame(), nullptr) << "the first look presents";
  machine_.video.setPixel(3, 2, 4);       // red
  machine_.video.setPixel(639, 349, 14);  // yellow
  const uint8_t* frame = nextFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(rgbaAt(frame, 3, 2), 0xAA0000FFu);
  EXPECT_EQ(rgbaAt(frame, 639, 349), 0xFFFF55FFu);
  EXPECT_EQ(rgbaAt(frame, 0, 0), 0x000000FFu);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host_->takeFrame(), nullptr) << "nothing changed, nothing presented";
  machine_.video.setPaletteRegister(4, 0x3F);
  frame = nextFrame();
  ASSERT_NE(frame, nullptr) << "a palette change is a change";
  EXPECT_EQ(rgbaAt(frame, 3, 2), 0xFFFFFFFFu);
}

TEST_F(WebHostTest, TheScreenTheRunLeavesIsPresentedBeforeTheHostStops) {
  machine_.video.setMode(VideoMode::Ega640x350);
  start();
  ASSERT_NE(nextFrame(), nullptr);
  machine_.video.setMode(VideoMode::Text80x25);
  machine_.video.setCell(0, 0, 'A', 0x1F);
  host_->scriptEnded();
  presenter_.join();
  const uint8_t* frame = host_->takeFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(rgbaAt(frame, 0, 0) & 0xFFFFFF00u, 0x0000AA00u) << "blue behind the A";
  presenter_ = std::thread([] {});
}

TEST_F(WebHostTest, KeysGoToTheKeyboardAndSayWhatThePageMustNotDo) {
  start();
  // Characters come without a scan code, as the window's text input gives
  // them; the other keys with their own.
  struct Case {
    const char* code;
    const char* key;
    uint32_t modifiers;
    int result;
    std::optional<KeyStroke> typed;
  } cases[] = {
      {"KeyA", "a", 0, WebHost::kKeyTaken, KeyStroke{'a', 0}},
      {"Digit3", "3", 0, WebHost::kKeyTaken, KeyStroke{'3', 0}},
      {"ArrowLeft", "ArrowLeft", 0, WebHost::kKeyTaken, KeyStroke{0, kScanLeft}},
      {"Enter", "Enter", kWebAlt, WebHost::kKeyTaken | WebHost::kKeyFullScreen, std::nullopt},
      {"ShiftLeft", "Shift", kWebShift, 0, std::nullopt},
      {"KeyR", "r", kWebMeta, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(host_->keyDown(c.code, c.key, c.modifiers), c.result);
    EXPECT_EQ(machine_.keys.pop(), c.typed);
  }
  host_->typeText("ok\r");
  EXPECT_EQ(machine_.keys.pop(), (KeyStroke{'o', 0}));
  EXPECT_EQ(machine_.keys.pop(), (KeyStroke{'k', 0}));
  EXPECT_EQ(machine_.keys.pop(), (KeyStroke{13, kScanEnter}));
  EXPECT_EQ(machine_.keys.pop(), std::nullopt);
}

TEST_F(WebHostTest, KeysBeforeTheRunOrAfterItsEndAreDropped) {
  WebHost early({.mute = true});
  EXPECT_EQ(early.keyDown("KeyA", "a", 0), WebHost::kKeyTaken);
  start();
  host_->finished(0, "");
  host_->keyDown("KeyB", "b", 0);
  EXPECT_EQ(machine_.keys.pop(), std::nullopt);
  EXPECT_TRUE(host_->ended());
}

TEST_F(WebHostTest, SoundQueuesTheSpeakersChangesOnlyFromThePagesGesture) {
  start({.mute = false, .timeScale = 1.0});
  machine_.speaker.setListener(&sound_);
  machine_.speaker.setDivisor(2711, machine_.clock.elapsed());  // 440 Hz
  machine_.speaker.switchOn(true, machine_.clock.elapsed());
  EXPECT_EQ(host_->playSound(44100), nullptr) << "the sound is made at 48 kHz only";
  SpeakerRing* ring = host_->playSound(WebSound::kSampleRate);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(host_->playSound(WebSound::kSampleRate), ring);
  const double playedAt = machine_.clock.elapsed();
  const double changedAt = playedAt + 0.010;  // stamped ahead of the clock: no delay to report
  machine_.speaker.setDivisor(1355, changedAt);
  machine_.speaker.switchOn(false, machine_.clock.elapsed());

  std::vector<SpeakerRing::Change> changes(8);
  changes.resize(ring->take(changes.data(), changes.size()));
  ASSERT_EQ(changes.size(), 3u) << "the speaker as it was at the gesture, then each change";
  EXPECT_TRUE(changes[0].on);
  EXPECT_EQ(changes[0].divisor, 2711);
  EXPECT_LE(changes[0].time, playedAt);
  EXPECT_EQ(changes[1].time, changedAt);
  EXPECT_EQ(changes[1].divisor, 1355);
  EXPECT_EQ(changes[1].stampMicros, 0);
  EXPECT_FALSE(changes[2].on);
  EXPECT_GE(changes[2].stampMicros, 0);
  EXPECT_EQ(ring->latest(), SpeakerRing::pack(false, 1355));

  // A page that finds it has no sound after all: nothing more is queued,
  // but the speaker is still followed.
  host_->stopSound();
  machine_.speaker.switchOn(true, machine_.clock.elapsed());
  EXPECT_EQ(ring->queued(), 0u);
  EXPECT_EQ(ring->latest(), SpeakerRing::pack(true, 1355));
  EXPECT_EQ(host_->playSound(WebSound::kSampleRate), nullptr);
  machine_.speaker.setListener(nullptr);
}

TEST_F(WebHostTest, NoSoundWhenMutedOrAtAnotherTimeScale) {
  for (const WebHost::Settings settings :
       {WebHost::Settings{.mute = true}, WebHost::Settings{.mute = false, .timeScale = 5.0}}) {
    WebHost host(settings);
    Machine machine;
    machine.clock.start(settings.timeScale, 0.0);
    SpeakerFanOut sound;
    host.start(machine, sound);
    EXPECT_TRUE(sound.empty());
    EXPECT_EQ(host.playSound(WebSound::kSampleRate), nullptr);
    host.close();
  }
}

}  // namespace
}  // namespace zimbrook
