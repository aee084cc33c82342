#pragma once

#include <cstdint>

namespace zimbrook {

// A 24-bit linear congruential generator yielding singles in [0, 1).
class RandomSource {
 public:
  static constexpr uint32_t kStartSeed = 0x050000;

  uint32_t seed = kStartSeed;

  float nextRandom();
  // Replaces the upper 16 bits of the seed with bits of the value's 64-bit
  // encoding; the low byte carries over.
  void seedRandom(double value);
};

}  // namespace zimbrook
