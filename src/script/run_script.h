#pragma once

namespace zimbrook {

// The program's own logic from the first screen to the last; every path
// through it ends the program.
[[noreturn]] void runScript();

// What follows the calibration: the hand-off screen, the first-key gate,
// the scenes and the end.
[[noreturn]] void continueAfterCalibration();

}  // namespace zimbrook
