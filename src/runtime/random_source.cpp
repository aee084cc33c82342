/*
 * Steps the 24-bit seed for each number, and reseeds it from the upper half of a double.
 */
#include "runtime/random_source.h"

#include <cstring>

namespace zimbrook {

float RandomSource::nextRandom() {
  seed = (seed * 0xFD43FDu + 0xC39EC3u) & 0xFFFFFFu;
  return static_cast<float>(seed) / 16777216.0f;  // exact: seed < 2^24
}

void RandomSource::seedRandom(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const auto w1 = static_cast<uint32_t>(bits >> 32) & 0xFFFFu;
  const auto w2 = static_cast<uint32_t>(bits >> 48) & 0xFFFFu;
  // For 1.0, w1 is 0 and w2 is 0x3FF0, so the start seed 0x050000 becomes 0x3FF000.
  seed = ((w1 ^ w2) << 8) | (seed & 0xFFu);
}

}  // namespace zimbrook
