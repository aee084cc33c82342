#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/square_wave.h"

namespace zimbrook {

// The speaker as a recording keeps it: the band-limited square wave with
// its kernel's delay taken out, so that sample n is the sound at program
// time n / kRate, made a block at a time. The WAV and the video's sound
// are both this, so they hold the same samples.
//
// Not thread-safe: one thread gives the changes and renders.
class SoundTrack {
 public:
  static constexpr int kRate = SquareWave::kDefaultRate;
  static constexpr int kBlockSamples = 4096;

  void change(double time, bool on, uint16_t divisor) { wave_.change(time, on, divisor); }

  // Every sample the wave holds before `until` (no change can come before
  // it any more), handed to `take(const std::vector<int16_t>&)` in blocks
  // of at most kBlockSamples.
  template <class Take>
  void renderUntil(double until, Take take) {
    while (rendered_ < until) {
      const double next = std::min(until, rendered_ + double(kBlockSamples) / kRate);
      wave_.render(next, block_);
      rendered_ = next;
      const size_t dropped = std::min(skip_, block_.size());
      skip_ -= dropped;
      block_.erase(block_.begin(), block_.begin() + ptrdiff_t(dropped));
      if (!block_.empty()) take(block_);
      block_.clear();
    }
  }

  // The rest of the sound up to program time `endTime`, once nothing more
  // can change.
  template <class Take>
  void finish(double endTime, Take take) {
    renderUntil(endTime + wave_.delaySeconds(), take);
  }

 private:
  SquareWave wave_{kRate};
  std::vector<int16_t> block_ = [] {
    std::vector<int16_t> block;
    block.reserve(kBlockSamples + 2 * SquareWave::delaySamples());
    return block;
  }();
  // The synthesis lags by a fixed delay: its first samples are dropped.
  size_t skip_ = SquareWave::delaySamples();
  double rendered_ = 0.0;
};

}  // namespace zimbrook
