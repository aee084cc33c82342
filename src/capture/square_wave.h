#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/speaker.h"

namespace zimbrook {

// The speaker's sound as samples: the timer's square wave, gated by the
// speaker switch, with every step band-limited so that high notes do not
// alias. Steps are placed at their exact times, not rounded to samples.
//
// Each step is spread over a short symmetric kernel, so the output lags the
// speaker by delaySamples() samples. Work is done per step; a silent speaker
// costs only the writing of the samples.
//
// Not thread-safe: the owner serialises change() and render().
class SquareWave {
 public:
  static constexpr int kDefaultRate = 48000;
  static constexpr double kDefaultLevel = 0.3;
  // Tones above this are inaudible and played as silence.
  static constexpr double kHighestTone = 20000.0;

  explicit SquareWave(int sampleRate = kDefaultRate, double level = kDefaultLevel);

  // From program time `time` on (seconds), the speaker is on or off and the
  // timer holds `divisor` (0 counts as 65536). A new divisor takes effect at
  // the wave's next edge; switching on starts the wave high. Times must not
  // go back; an earlier one counts as the latest seen.
  void change(double time, bool on, uint16_t divisor);

  // Appends the samples at times n/rate before `until`. The caller promises
  // that every change before `until` has been given; those samples are final.
  void render(double until, std::vector<int16_t>& out);

  int sampleRate() const { return rate_; }
  static constexpr int delaySamples() { return kHalfWidth; }
  double delaySeconds() const { return double(kHalfWidth) / rate_; }

 private:
  // The kernel spans 2 * kHalfWidth samples.
  static constexpr int kHalfWidth = 24;
  static constexpr int kRingSize = 64;
  static_assert(kRingSize >= 2 * kHalfWidth && (kRingSize & (kRingSize - 1)) == 0);

  struct Change {
    double time;
    bool on;
    uint32_t divisor;
  };

  static bool silent(uint32_t divisor);
  double edgeSample() const;
  bool edgeIsEvent() const;
  void applyChange(const Change& c);
  void applyEdge();
  void catchUpSilentEdges(double time);
  void updateLevel(double at);
  void addStep(double at, double delta);
  void emitUntil(int64_t end, std::vector<int16_t>& out);

  int rate_;
  double amplitude_;

  std::vector<Change> pending_;
  std::size_t head_ = 0;
  double latest_ = 0.0;  // no change may come before this

  // Timer and switch. Edges are counted in timer ticks from `base_`, the
  // moment the speaker was last switched on, so they do not drift.
  bool on_ = false;
  uint32_t loaded_ = Speaker::kSilentDivisor;   // the divisor last written
  uint32_t current_ = Speaker::kSilentDivisor;  // the divisor that timed the running half-wave
  bool high_ = false;
  double base_ = 0.0;
  int64_t edge_ = 0;  // the next edge, in ticks from base_

  // Output. level_ is the ideal level after all applied steps; the ring
  // holds, for the next samples, how far the band-limited steps still fall
  // short of it.
  double level_ = 0.0;
  int64_t next_ = 0;     // the next sample to emit
  int64_t ringEnd_ = 0;  // ring entries at and past this are zero
  std::array<double, kRingSize> ring_{};
};

}  // namespace zimbrook
