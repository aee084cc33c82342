#pragma once

#include "machine/program_clock.h"

namespace zimbrook {

// The time of day as seconds since midnight with hundredths, as a single.
float clockSeconds();
// The same from given operating-system fields.
float clockSecondsFrom(const TimeOfDay& time);

}  // namespace zimbrook
