#include "script/pauses.h"

#include "console/keyboard.h"
#include "runtime/clock.h"
#include "runtime/conversions.h"
#include "runtime/run.h"
#include "script/program_state.h"

namespace zimbrook {

namespace {
// What the screen shows now stands for the pause.
void holdingTheScreen() {
  Machine& m = run().machine;
  m.recording->holding(m.video);
}
}  // namespace

void waitWholeSeconds(int32_t n) {
  holdingTheScreen();
  state.pauseStart = roundToInteger<int32_t>(floorValue(clockSeconds()));
  for (;;) {
    const ClockLook look = beforeLookingAtTheClock();
    pollEvents();
    // Whole seconds since the start, counted on across midnight. The PC's
    // loop read the clock far more often than once a second, so the first
    // reading at or past the target was the one that met it. A host that
    // holds the script up for a second or more (a busy machine, a raised
    // time scale, a suspend) would make an exact test miss it and wait a
    // whole day.
    const int32_t now = roundToInteger<int32_t>(floorValue(clockSeconds()));
    const int32_t passed = (now - state.pauseStart + 86400) % 86400;
    if (passed >= n) return;
    idleUntilTheClockMoves(look);
  }
}

// A target of 0 or less would be met only after the count wrapped round
// the whole 32-bit range; such a delay ends after its first pass.
void calibratedDelay(int32_t n) {
  holdingTheScreen();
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
  holdingTheScreen();
  state.wasteCount = 0;
  for (;;) {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    if (state.wasteCount == state.delayLimit || state.delayLimit <= 0) return;
  }
}

void calibratedDelayPast(int32_t n) {
  holdingTheScreen();
  state.wasteCount = 0;
  for (;;) {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    if (!(wrapMultiply(state.milli, n) >= state.wasteCount)) return;
  }
}

void countOrKey(int32_t n) {
  holdingTheScreen();
  pollEvents();
  state.wasteCount = 9;
  do {
    pollEvents();
    state.wasteCount = wrapAdd(state.wasteCount, 1);
    pollEvents();
    pollKeyInto(state.key);
    pollEvents();
  } while (state.wasteCount != wrapMultiply(state.milli, n) && state.key.empty());
}

}  // namespace zimbrook
