#include "script/run_script.h"

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "runtime/run_time.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"
#include "script/scene_sequence.h"
#include "script/speed_calibration.h"

namespace zimbrook {

ProgramState state;

void waitForAnyKey() {
  do {
    pollEvents();
  } while (pollKey().empty());
}

void runScript() {
  events.reset();
  speedCalibration();
}

namespace {
void firstKeyGate() {
  do {
    pollEvents();
    assignString(state.key, pollKey());
  } while (state.key.empty());
  if (compareStrings(state.key, "1") == 0) textScreen.printString("1", PrintEnding::NewLine);
  if (compareStrings(state.key, "2") == 0) textScreen.printString("2", PrintEnding::NewLine);
  if (compareStrings(state.key, "3") != 0) endProgram();
}
}  // namespace

void continueAfterCalibration() {
  textScreen.printString("", PrintEnding::NewLine);
  textScreen.printString(
      "Press a key and I will turn control over to Zimbrook (time-defining program",
      PrintEnding::NewLine);
  textScreen.printString("finished).", PrintEnding::NewLine);
  textScreen.clearScreen();
  graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
  graphicsScreen.setColour(7);
  textScreen.printString("Hello.  Testing, testing, 123.", PrintEnding::NewLine);
  firstKeyGate();
  for (Scene scene : sceneSequence()) scene();
  endProgram();
}

}  // namespace zimbrook
