/*
 * Holds the script's single `state` and its top-level flow: calibration, then a key gate, then the
 * scenes.
 */
#include "script/run_script.h"

#include <memory>

#include "runtime/run.h"
#include "script/program_state.h"
#include "script/scene_sequence.h"
#include "script/speed_calibration.h"
#include "script/steps.h"

namespace zimbrook {

ProgramState state;

void runScript() { speedCalibration(); }

namespace {
void firstKeyGate() {
  readKey();
  if (keyIs("1")) print("1");
  if (keyIs("2")) print("2");
  // 1 and 2 are echoed and then end the program too; 3 passes without an echo here because
  // hatedThree prints it.
  if (!keyIs("3")) endProgram();
}
}  // namespace

void continueAfterCalibration() {
  print("");
  print("Press a key and I will turn control over to Zimbrook (time-defining program");
  print("finished).");
  clearScreen();
  enterGraphicsMode();
  setColours(7);
  print("Hello.  Testing, testing, 123.");
  firstKeyGate();
  playScenes();
}

void startFreshRun() {
  renewRun();
  // Rebuilt in the same storage, so references to `state` stay valid.
  std::destroy_at(&state);
  std::construct_at(&state);
}

}  // namespace zimbrook
