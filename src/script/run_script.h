#pragma once

namespace zimbrook {

// The program's own logic from the first screen to the last; every path
// through it ends the program.
[[noreturn]] void runScript();

// What follows the calibration: the hand-off screen, the first-key gate,
// the scenes and the end.
[[noreturn]] void continueAfterCalibration();

// A new run: the machine, the services and the script's variables, all
// made anew. Nothing of the old run may still be running.
void startFreshRun();

}  // namespace zimbrook
