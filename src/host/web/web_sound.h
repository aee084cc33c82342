#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "capture/clocked_sound.h"
#include "host/host.h"
#include "host/web/sound_ring.h"

namespace zimbrook {

// How much sound the producer keeps in the ring. A machine that keeps up
// needs only kLeast; on a busy one the producer's thread waits tens of
// milliseconds for a core now and then, and a browser that held the
// worklet up has it take several device buffers at once: the worklet then
// finds the ring (nearly) empty and holds the level, a gap that is heard.
// Each look that finds less than a quarter of the depth left, or short
// blocks counted since the last look, deepens the ring by a step, at most
// one step in kStepSeconds, up to kMost; after kCalmSeconds without one it
// comes back a step, so the delay of the sound falls again. A change of
// depth is taken up by the clocked sound's spare, which it restores in
// silence.
class RingDepth {
 public:
  static constexpr uint32_t kLeast = 1024;  // about 21 ms
  static constexpr uint32_t kMost = 4096;   // about 85 ms
  static constexpr uint32_t kStep = 256;
  static constexpr double kStepSeconds = 0.1;
  static constexpr double kCalmSeconds = 30.0;

  // A look at `seconds` (steady time, from any start) found `buffered`
  // samples in the ring and the worklet's count of short blocks at
  // `shortBlocks`: the samples to keep in the ring from now on.
  uint32_t look(double seconds, uint32_t buffered, uint32_t shortBlocks);
  uint32_t samples() const { return samples_; }

 private:
  uint32_t samples_ = kLeast;
  uint32_t shortBlocks_ = 0;
  double lastStep_ = -1e300;  // when it last changed
  double lastLow_ = 0.0;      // when a look last found the ring low
  bool looked_ = false;
};

// The speaker in a web page: a thread of ours keeps the page's audio
// worklet a few milliseconds of sound ahead in a ring it reads, more on a
// machine that holds it up (RingDepth). A page may make sound only after a
// user's gesture, so the device is open from the start (the changes are
// followed) but plays only from play() on.
class WebSound final : public SoundDevice {
 public:
  static constexpr int kSampleRate = ClockedSound::kSampleRate;
  // Kept in the ring at the least: about 21 ms. The browser runs the
  // worklet a device buffer at a time, several blocks back to back
  // (Chromium on Linux takes 480 samples every 10 ms), so the ring must
  // hold the largest such burst and the producer's sleep between top-ups.
  static constexpr uint32_t kAheadSamples = RingDepth::kLeast;
  // What the sound keeps to spare for a top-up that comes late or large: a
  // top-up follows a burst of the worklet's (512 samples and the
  // producer's sleep), and one the spare cannot cover holds the level
  // mid-tone.
  static constexpr int kSpareSamples = 768;

  WebSound() = default;
  WebSound(const WebSound&) = delete;
  WebSound& operator=(const WebSound&) = delete;
  ~WebSound() override { close(); }

  bool open(const ProgramClock& clock, std::string* error) override;
  // Ends the producer. Harmless when not open.
  void close() override;
  void speakerChanged(double time, bool on, uint16_t divisor) override {
    sound_.speakerChanged(time, on, divisor);
  }

  // The page's first gesture, at the page's sample rate: the ring to read,
  // or nullptr when the device is not open or cannot play at that rate.
  // Later calls give the same ring.
  SoundRing* play(int sampleRate);

  // How much sound is ahead in the ring, how much was dropped.
  uint32_t buffered() const { return ring_.buffered(); }
  // How much the producer keeps in the ring now.
  uint32_t aheadSamples() const { return ahead_.load(std::memory_order_relaxed); }
  // Of the worklet's short blocks, those it found while the machine kept the
  // producer asleep for longer past its time than even the deepest ring
  // lasts: a gap no depth we keep could have bridged.
  uint32_t heldUpShortBlocks() const { return heldUpShortBlocks_.load(std::memory_order_relaxed); }
  uint64_t droppedSamples() const { return sound_.droppedSamples(); }

 private:
  void produce();

  ClockedSound sound_;
  SoundRing ring_;
  std::atomic<uint32_t> ahead_{kAheadSamples};
  std::atomic<uint32_t> heldUpShortBlocks_{0};
  const ProgramClock* clock_ = nullptr;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool playing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zimbrook
