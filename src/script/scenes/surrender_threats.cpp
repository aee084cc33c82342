// Surrender threats and the White Line: a yes only earns a scolding; a no
// summons the White Line, drawn in four stretches with pleas below it and
// then erased.

#include <cstdint>

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

namespace {

// One stretch of the White Line, going on from `counter`.
void drawWhiteLine(int16_t lastColumn, int32_t delay) {
  // The test comes after the draw, so a call draws at least one cell and needs `counter` to start
  // below `lastColumn`. Starting from 0 with 32 it fills columns 1 to 32, and the next call
  // carries on at 33.
  do {
    countUp(state.counter);
    // The position is set for each cell because the print below ends its row and would leave the
    // next underscore one row down.
    moveTo(state.lineRow, state.counter);
    print("_");
    calibratedDelay(delay);
  } while (state.counter != lastColumn);
}

}  // namespace

void surrenderThreats() {
  print("NOOO!  Wrong button again!");
  waitWholeSeconds(4);
  print("Okay.  That does it.  I'm quitting this `lethal weapons' thing.");
  waitWholeSeconds(4);
  print("I deem it necessary to resort to more desparate measures.");
  waitWholeSeconds(3);
  print("If you don't surrender immediately, I'll zap you in your chair.");
  waitWholeSeconds(4);
  print("No, wait...I can't do that.  How disappointing.");
  waitWholeSeconds(4);
  print("Okay then, if you don't surrender immediately, I'll commit suicide.");
  waitWholeSeconds(4);
  print("Do you surrender?");
  waitWholeSeconds(1);
  print("(Say `Y' or `N'.)");
  for (;;) {
    checkForKey();
    // With no key waiting `state.key` is empty, matches none of the four and the loop looks again.
    // A yes is scolded and also loops, so only `N' or `n' gets out.
    if (!keyIs("y") && !keyIs("Y") && !keyIs("N") && !keyIs("n")) continue;
    if (keyIs("y") || keyIs("Y")) {
      print("You WHAT!?!?");
      waitWholeSeconds(1);
      print("I'll pretend I didn't hear that.");
      continue;
    }
    break;
  }
  clearScreen();
  print("WHAT!?!?!?!?  You refuse to surrender?  In that case, you'll have to watch me");
  print("die.  Once again, I summon my representative the White Line.");
  waitWholeSeconds(7);
  state.counter = 0;
  // Read after the announcement, so it is the first free row below it. The later pleas are placed
  // relative to this row.
  state.lineRow = cursorRow();
  drawWhiteLine(32, 30);
  print("Please....please surrender!  I don't want to die!!!");
  waitWholeSeconds(4);
  drawWhiteLine(53, 30);
  moveTo(state.lineRow + 2, 1);
  print("If you surrender I'll give you a present.");
  waitWholeSeconds(3);
  drawWhiteLine(66, 40);
  moveTo(state.lineRow + 3, 1);
  print("Please...please...surrender.  I DON'T WANT TO DIE!!!!!");
  waitWholeSeconds(5);
  drawWhiteLine(77, 60);
  moveTo(state.lineRow + 4, 1);
  print("Wait a minute...");
  waitWholeSeconds(1);
  print("Why should I have to die if I don't want to?");
  waitWholeSeconds(3);
  // One past the last column drawn, 77, because the loop counts down before it prints: blanks go
  // to columns 77 down to 1.
  state.counter = 78;
  do {
    countDown(state.counter);
    moveTo(state.lineRow, state.counter);
    print(" ");
    calibratedDelay(1);
  } while (state.counter != 1);
  // The two lines before the erasing took rows +4 and +5.
  moveTo(state.lineRow + 6, 1);
  waitWholeSeconds(2);
  print("I just got a really bright idea.");
  print("Rather than threatening to kill someone, which is worthless when my");
  print("enemy is heartless and cold, why don't I just.....");
  waitWholeSeconds(2);
  print("Yes, yes, this will work!");
  waitWholeSeconds(6);
  print("All right.  Ahem.");
  waitWholeSeconds(2);
}

}  // namespace zimbrook
