// The Big Growing Circle and the wrong buttons: 400 circles from the middle
// of the screen, rubbed out again in colour 0, 50 background flashes and 15
// bursts of small circles at random places.

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

namespace {

// 400 outlines growing from the middle of the screen, colour -1 being the
// foreground.
void growCircle(int16_t colour) {
  state.counter = 0;
  do {
    countUp(state.counter);
    drawCircle(320, 175, state.counter, colour);
    calibratedDelay(5);
  } while (state.counter != 400);
}

}  // namespace

void bigGrowingCircle() {
  print("Haha!  I've gotten you good now!  Run for your life, helpless irritatee!");
  waitWholeSeconds(5);
  print("I said run for your life, helpless computer operator!");
  waitWholeSeconds(4);
  print("Or must I outwit you with more weapons from my unstoppable arsenal?");
  waitWholeSeconds(5);
  print("Okay...you asked for it: the Big Growing Circle will render your screen");
  print("inoperable!");
  waitWholeSeconds(6);

  setColours(15);
  growCircle(-1);
  setColours(7);
  moveTo(1, 1);
  print("Something's wrong with my Big White Circle.  It's not solid white.");
  waitWholeSeconds(3);
  print("It sure does look impressive anyway, though!");
  waitWholeSeconds(2);
  print("But I see you're not running from it, so I'll have to solidify its...uh...");
  print("whiteness.");
  waitWholeSeconds(5);

  // The first wrong button: the same outlines in colour 0.
  growCircle(0);
  setColours(7);
  print("Oops.  Wrong button.");
  waitWholeSeconds(4);
  print("These things happen.");
  waitWholeSeconds(1);
  print("Where IS that button!?!?");
  waitWholeSeconds(2);
  print("I can't find it.");
  waitWholeSeconds(2);
  print("OH, THERE it is!!!!!!!");
  waitWholeSeconds(2);

  // The second: the background flashes, the random source seeded anew
  // from the clock before each.
  state.counter = 0;
  do {
    countUp(state.counter);
    seedFromClock();
    int16_t background;
    pickRandom(background, 15.0f);
    setColours(7, background);
    calibratedDelay(5);
  } while (state.counter != 50);
  setColours(7, 0);
  print("Oh.  Oops.  I guess that wasn't the right one.");
  waitWholeSeconds(5);

  // The third: bursts of growing circles at random centres.
  state.counter = 0;
  state.burstCount = 0;
  setColours(15);
  do {
    countUp(state.burstCount);
    seedFromClock();
    pickRandom(state.burstX, 640.0f);
    pickRandom(state.burstY, 350.0f);
    do {
      countUp(state.counter);
      drawCircle(state.burstX, state.burstY, state.counter);
      calibratedDelayPast(1);
    } while (state.counter != 30);
    state.counter = 0;
  } while (state.burstCount != 15);
  setColours(7);
}

}  // namespace zimbrook
