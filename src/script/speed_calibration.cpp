#include "script/speed_calibration.h"

#include "runtime/conversions.h"
#include "runtime/run.h"
#include "script/program_state.h"
#include "script/run_script.h"
#include "script/steps.h"

namespace zimbrook {

// The prompt and the report print through the script's steps like every
// other text. Their polls find nothing to deliver: before the count the
// event is not armed yet, and in its handler the event is held.
void speedCalibration() {
  clearScreen();
  print("Hit a key for me to time your computer's calculation abilities so that");
  print("Zimbrook will run the right speed for your computer.");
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
  print("Variable x& is ", PrintEnding::Stay);
  printNumber(state.x);
  state.second = state.x;
  state.milli = roundToInteger<int32_t>(static_cast<Extended>(state.second) / 1000);
  print("Variables to be used in Zimbrook: second& = ", PrintEnding::Stay);
  printNumber(state.second, PrintEnding::Stay);
  print(", milli& = ", PrintEnding::Stay);
  printNumber(state.milli, PrintEnding::Stay);
  print(".");

  clearScreen();
  print("In one second, your computer can add one to a variable about", PrintEnding::Stay);
  printNumber(state.second, PrintEnding::Stay);
  print(" times.");
  continueAfterCalibration();
}

}  // namespace zimbrook
