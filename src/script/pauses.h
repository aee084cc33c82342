#pragma once

#include <cstdint>

namespace zimbrook {

// A pause of whole seconds on the time-of-day clock: it ends on the first
// reading whose whole second is the start second plus n (or later, when the
// host held the script up past it), so it lasts between n - 1 and n seconds.
void waitWholeSeconds(int32_t n);

// Busy pauses of milli x n counting passes.
void calibratedDelay(int32_t n);
// The same with the target delayLimit.
void calibratedDelayTo();
// Counts until wasteCount passes milli x n.
void calibratedDelayPast(int32_t n);

// A busy wait that a key cuts short: wasteCount counts from 9 up to
// milli x n, and every pass looks once for a key, kept in `key`. It runs
// milli x n - 9 passes; a key read in the last pass still counts.
void countOrKey(int32_t n);

}  // namespace zimbrook
