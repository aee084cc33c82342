// The hated three and the dying line: a line of underscores grows, shrinks
// back, reaches the edge and is wiped out, and only another 3 kills.

#include <string>

#include "runtime/conversions.h"
#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

void hatedThree() {
  print("3");
  print("");
  print("");
  print("No...not a 3...");
  print("Press a key.");
  waitForAnyKey();
  print("I hate 3's.");
  waitWholeSeconds(3);
  print("I really hate 3's.");
  waitWholeSeconds(5);
  print("I hate them so much I'm going to die...");
  print("When the line reaches the end of the screen, I'm dead.");
  print("Press a key.");
  waitForAnyKey();
  state.counter = 0;
  // The row the line runs on; the cursor goes on to the row below it.
  print("");
  do {
    countUp(state.counter);
    state.lineRow = cursorRow();
    moveTo(state.lineRow - 1, state.counter);
    calibratedDelay(20);
    print("_");
  } while (state.counter != 75);
  print("No...no...I cannot die!  I must stay alive!");
  waitWholeSeconds(3);
  state.counter = 76;
  do {
    countDown(state.counter);
    moveTo(state.lineRow - 1, state.counter);
    print(" ");
    calibratedDelay(20);
  } while (state.counter != 50);
  moveTo(state.lineRow, 1);
  print(std::string(55, ' '));
  moveTo(state.lineRow, 1);
  print("Nooooo!  AAAAHH!");
  state.counter = 49;
  do {
    countUp(state.counter);
    moveTo(state.lineRow - 1, state.counter);
    calibratedDelay(20);
    print("_");
  } while (state.counter != 80);
  moveTo(state.lineRow, 1);
  print(std::string(19, ' '));
  moveTo(state.lineRow, 1);
  print("Must .... fight .... back ....");
  state.counter = 81;
  state.delayLimit = wrapMultiply(state.milli, 40);
  // Wiped out from the right, faster as it goes: the new limit takes effect
  // from the pass after the one that sets it.
  do {
    countDown(state.counter);
    moveTo(state.lineRow - 1, state.counter);
    print(" ");
    calibratedDelayTo();
    if (state.counter == 70) state.delayLimit = wrapMultiply(state.milli, 20);
    if (state.counter == 30) state.delayLimit = wrapMultiply(state.milli, 10);
  } while (state.counter != 1);
  clearScreen();
  waitWholeSeconds(2);
  print("YES!  I did it!  I am alive!");
  waitWholeSeconds(1);
  print("And you can't kill me!");
  waitWholeSeconds(3);
  print("Unless you press `3' again.  That's fatal.  Ugh.");
  waitForKey("3");
  print("AAAAARGH!");
  print("I'm dead.  Goodbye forever.");
  waitWholeSeconds(3);
}

}  // namespace zimbrook
