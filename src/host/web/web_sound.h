#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "capture/clocked_sound.h"
#include "host/host.h"
#include "host/web/sound_ring.h"

namespace zimbrook {

// The speaker in a web page: a thread of ours keeps the page's audio
// worklet a few milliseconds of sound ahead in a ring it reads. A page may
// make sound only after a user's gesture, so the device is open from the
// start (the changes are followed) but plays only from play() on.
class WebSound final : public SoundDevice {
 public:
  static constexpr int kSampleRate = ClockedSound::kSampleRate;
  // Kept in the ring: about 21 ms. The browser runs the worklet a device
  // buffer at a time, several blocks back to back (Chromium on Linux takes
  // 480 samples every 10 ms), so the ring must hold the largest such burst
  // and the producer's sleep between top-ups.
  static constexpr uint32_t kAheadSamples = 1024;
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
  uint64_t droppedSamples() const { return sound_.droppedSamples(); }

 private:
  void produce();

  ClockedSound sound_;
  SoundRing ring_;
  const ProgramClock* clock_ = nullptr;
  std::mutex mutex_;
  std::condition_variable stop_;
  bool playing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zimbrook
