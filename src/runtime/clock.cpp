#include "runtime/clock.h"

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

float clockSeconds() { return clockSecondsFrom(run().machine.clock.timeOfDay()); }

}  // namespace zimbrook
