#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/square_wave.h"
#include "machine/program_clock.h"
#include "machine/speaker.h"

namespace zimbrook {

// The speaker's sound for a device that asks for it at its own pace,
// band-limited, in step with the program clock: each request renders the
// square wave up to a moment a little behind the clock, so every change
// has arrived by then.
//
// The device only turns changes into sound; it never paces the program.
// A request hands over the oldest of what is ready and keeps a buffer to
// spare, so the sound reaches the device about kLagSeconds plus two
// buffers after its time. The drift between the device's clock and the
// program's is taken up in silence. Past that, when the device asks for
// sound faster than the clock makes it, the last level is held; when it
// falls behind by two more buffers, the oldest sound is dropped, so the
// delay never grows.
class ClockedSound final : public SpeakerListener {
 public:
  static constexpr int kSampleRate = SquareWave::kDefaultRate;
  // How far behind the clock the sound is made: changes are stamped by the
  // fast tick on its own thread and reach us a little after their time.
  static constexpr double kLagSeconds = 0.020;

  // Before the device first asks: the sound starts with the speaker as it
  // is now, and a request of about `bufferSamples` is what the device
  // usually makes.
  void start(const ProgramClock& clock, int bufferSamples);
  // Once the device asks no more: changes are no longer queued.
  void stop();

  // Any thread, in order.
  void speakerChanged(double time, bool on, uint16_t divisor) override;

  // The device's thread: the next `samples` samples of sound.
  void fill(int16_t* out, int samples);

  // Samples of sound given up since start because the device fell behind
  // or the clock skipped ahead (the drift taken up in silence not counted).
  uint64_t droppedSamples() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Change {
    double time;
    bool on;
    uint16_t divisor;
  };

  // Changes waiting for the device. Far more than the speaker makes
  // between two requests; past it (the device is not asking) the
  // waiting changes are given up and the sound goes on from the latest.
  static constexpr size_t kMaxQueued = 4096;
  // The most program time one request renders. Past this the sound skips
  // ahead: the device opened late in a run, it stalled, or the clock runs
  // faster than real time.
  static constexpr double kMaxCatchUpSeconds = 0.1;

  // Starts a fresh wave at program time `at`, with the speaker as it is then.
  void restart(double at);
  // Remove up to `most` samples of silence from ready_, or repeat one
  // `count` times; how many were.
  size_t dropSilence(size_t most);
  size_t repeatSilence(size_t count);

  const ProgramClock* clock_ = nullptr;
  int bufferSamples_ = 512;

  // Shared with the device's thread, under mutex_, held only to queue or take.
  std::mutex mutex_;
  std::vector<Change> queue_;
  bool queueing_ = false;
  bool overflowed_ = false;
  Change latest_{0.0, false, Speaker::kSilentDivisor};

  // The device's thread only (and start, before the device asks).
  std::vector<Change> taken_;
  std::vector<Change> future_;                         // not yet given to the wave
  Change state_{0.0, false, Speaker::kSilentDivisor};  // the last given
  SquareWave wave_;
  bool started_ = false;
  double origin_ = 0.0;         // the program time of the wave's sample 0
  double rendered_ = 0.0;       // the program time rendered up to
  std::vector<int16_t> ready_;  // rendered, not yet handed to the device
  int16_t last_ = 0;            // the last sample handed over
  double spareAverage_ = 0.0;   // ready_ left over after a request, averaged
  std::atomic<uint64_t> dropped_{0};
};

}  // namespace zimbrook
