#pragma once

#include <cstdint>

#include "machine/program_clock.h"

namespace zimbrook {

// The time of day as seconds since midnight with hundredths, as a single.
float clockSeconds();
// For a loop that only watches the clock: taken before each look at it.
struct ClockLook {
  uint32_t wakeCount;
  double programTime;
};
ClockLook beforeLookingAtTheClock();
// The time of day moves on only at the clock's ticks, so this sleeps until
// just before the first tick after the look and then returns, for the loop
// to look busily until the tick comes: whatever waits on the clock sees the
// tick at once. A tick that came during the look returns at once.
void idleUntilTheClockMoves(const ClockLook& look);
// The same from given operating-system fields.
float clockSecondsFrom(const TimeOfDay& time);

}  // namespace zimbrook
