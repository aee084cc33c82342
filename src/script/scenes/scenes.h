#pragma once

namespace zimbrook {

// The scenes of the script, in the order they play. Each begins where the
// one before it ends.
void hatedThree();
void resurrection();
void polkaDots();
void horrificNoises();
void bigGrowingCircle();
void surrenderThreats();
void suspendedInCyberspace();
void alphaRoutineTask();
void spellingTasks();
[[noreturn]] void loopNothingForever();

}  // namespace zimbrook
