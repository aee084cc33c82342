#include "runtime/clock.h"

#include <chrono>
#include <cmath>
#include <cstdint>

#include "machine/machine.h"
#include "runtime/conversions.h"
#include "runtime/run.h"

namespace zimbrook {

float clockSecondsFrom(const TimeOfDay& time) {
  const auto minutes = static_cast<int16_t>(60 * time.hour + time.minute);
  // Every step before the division is exact; the division rounds to the
  // 64-bit significand and the store to a single rounds again.
  Extended value = minutes;
  value = value * 60 + time.second;
  value = value * 100 + time.hundredths;
  value = value / 100;
  return static_cast<float>(value);
}

ClockLook beforeLookingAtTheClock() {
  const ProgramClock& clock = run().machine.clock;
  // A manual clock moves with every reading, and is never slept on.
  return {wakeCount(), clock.manual() ? 0.0 : clock.elapsed()};
}

void idleUntilTheClockMoves(const ClockLook& look) {
  // Waking takes some tens of microseconds, more on a busy host.
  constexpr auto kEarly = std::chrono::microseconds(300);
  const ProgramClock& clock = run().machine.clock;
  if (clock.manual()) return;
  const double nextTick = (std::floor(look.programTime / kTickSeconds) + 1) * kTickSeconds;
  const auto wakeBy = clock.realTimeAt(nextTick) - kEarly;
  if (wakeBy > WakeSignal::Clock::now()) idleSince(look.wakeCount, wakeBy);
}

float clockSeconds() { return clockSecondsFrom(run().machine.clock.timeOfDay()); }

}  // namespace zimbrook
