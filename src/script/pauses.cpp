#include "script/pauses.h"

#include "runtime/clock.h"
#include "runtime/conversions.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"

namespace zimbrook {

void waitWholeSeconds(int32_t n) {
  state.pauseStart = roundToInteger<int32_t>(floorValue(clockSeconds()));
  for (;;) {
    pollEvents();
    int32_t target = wrapAdd(state.pauseStart, n);
    // The clock goes back to 0 at midnight: a target past it counts from there.
    if (target >= 86400) target %= 86400;
    if (floorValue(clockSeconds()) == static_cast<Extended>(target)) return;
  }
}

// A target of 0 or less would be met only after the count wrapped round
// the whole 32-bit range; such a delay ends after its first pass.
void calibratedDelay(int32_t n) {
  state.wasteCount = 0;
  for (;;) {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    const int32_t target = wrapMultiply(state.milli, n);
    if (state.wasteCount == target || target <= 0) return;
  }
}

void calibratedDelayTo() {
  state.wasteCount = 0;
  for (;;) {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    if (state.wasteCount == state.delayLimit || state.delayLimit <= 0) return;
  }
}

void calibratedDelayPast(int32_t n) {
  state.wasteCount = 0;
  for (;;) {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    if (!(wrapMultiply(state.milli, n) >= state.wasteCount)) return;
  }
}

}  // namespace zimbrook
