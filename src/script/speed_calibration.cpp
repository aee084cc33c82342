#include "script/speed_calibration.h"

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "runtime/conversions.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"
#include "script/run_script.h"
#include "script/steps.h"

namespace zimbrook {

void speedCalibration() {
  textScreen.clearScreen();
  textScreen.printString("Hit a key for me to time your computer's calculation abilities so that",
                         PrintEnding::NewLine);
  textScreen.printString("Zimbrook will run the right speed for your computer.",
                         PrintEnding::NewLine);
  waitForAnyKey();
  armTimerEvent(1, calibrationHandler);
  enableTimerEvent();
  state.x = 0;
  // No exit of its own: the timer event breaks in, and its handler never
  // comes back here.
  for (;;) {
    pollEvents();
    state.x = wrapAdd(state.x, 1);
    pollEvents();
  }
}

void calibrationHandler() {
  textScreen.printString("Variable x& is ", PrintEnding::Stay);
  textScreen.printLong(state.x, PrintEnding::NewLine);
  state.second = state.x;
  state.milli = roundToInteger<int32_t>(static_cast<Extended>(state.second) / 1000);
  textScreen.printString("Variables to be used in Zimbrook: second& = ", PrintEnding::Stay);
  textScreen.printLong(state.second, PrintEnding::Stay);
  textScreen.printString(", milli& = ", PrintEnding::Stay);
  textScreen.printLong(state.milli, PrintEnding::Stay);
  textScreen.printString(".", PrintEnding::NewLine);

  textScreen.clearScreen();
  textScreen.printString("In one second, your computer can add one to a variable about",
                         PrintEnding::Stay);
  textScreen.printLong(state.second, PrintEnding::Stay);
  textScreen.printString(" times.", PrintEnding::NewLine);
  continueAfterCalibration();
}

}  // namespace zimbrook
