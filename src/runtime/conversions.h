#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace zimbrook {

// Every intermediate result of an expression: the 80-bit format with a
// 64-bit significand, rounding to nearest with ties to even.
using Extended = long double;
#if defined(__wasm__)
// WebAssembly has no 80-bit format; its long double is the 128-bit one,
// whose 113-bit significand holds every 64-bit one exactly, so a result
// can differ only where the 80-bit one was rounded.
static_assert(std::numeric_limits<Extended>::digits == 113,
              "intermediate results need at least the 64-bit significand");
#else
static_assert(std::numeric_limits<Extended>::digits == 64,
              "intermediate results need the 64-bit significand");
#endif

// The largest whole number not greater than x, still a floating value.
inline Extended floorValue(Extended x) { return std::floor(x); }

// The nearest whole number, ties to even, as a 16-bit or 32-bit integer.
// A value outside the type gives its most negative value, as the
// processor's integer store does.
template <std::signed_integral Int>
Int roundToInteger(Extended x) {
  const Extended r = std::nearbyint(x);
  if (!(r >= std::numeric_limits<Int>::min() && r <= std::numeric_limits<Int>::max()))
    return std::numeric_limits<Int>::min();
  return static_cast<Int>(r);
}

// Integer fields wrap within their width and never raise an error.
inline int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapMultiply(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int16_t wrapAdd(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<uint16_t>(a + b));
}

}  // namespace zimbrook
