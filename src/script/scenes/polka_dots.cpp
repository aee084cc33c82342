// Polka dots: a hundred single pixels at random places over the whole
// screen, text included.

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

void polkaDots() {
  print("");
  print("First, the annoying Polka Dots All Over the Screen.");
  waitWholeSeconds(3);
  seedFromClock();
  state.counter = 0;
  do {
    countUp(state.counter);
    const float x = randomScaled(640.0f);
    const float y = randomScaled(350.0f);
    drawCircle(x, y, 0.5f);
    calibratedDelay(10);
  } while (state.counter != 100);
  print("Muahaha!  Stay if you dare, and retreat if you're a coward!");
  waitWholeSeconds(7);
}

}  // namespace zimbrook
