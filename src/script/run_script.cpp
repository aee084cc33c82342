#include "script/run_script.h"

#include "graphics/graphics_screen.h"
#include "runtime/run_time.h"
#include "runtime/timer_event.h"
#include "script/program_state.h"
#include "script/scene_sequence.h"
#include "script/speed_calibration.h"
#include "script/steps.h"

namespace zimbrook {

ProgramState state;

void runScript() {
  events.reset();
  speedCalibration();
}

namespace {
void firstKeyGate() {
  readKey();
  if (keyIs("1")) print("1");
  if (keyIs("2")) print("2");
  if (!keyIs("3")) endProgram();
}
}  // namespace

void continueAfterCalibration() {
  print("");
  print("Press a key and I will turn control over to Zimbrook (time-defining program");
  print("finished).");
  clearScreen();
  pollEvents();
  graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
  setColours(7);
  print("Hello.  Testing, testing, 123.");
  firstKeyGate();
  for (Scene scene : sceneSequence()) scene();
  endProgram();
}

}  // namespace zimbrook
