/*
 * Runs the scenes as plain calls: the next starts only when the current one returns, which
 * loopNothingForever does not.
 */
#include "script/scene_sequence.h"

#include "script/scenes/scenes.h"

namespace zimbrook {

void playScenes() {
  hatedThree();
  resurrection();
  polkaDots();
  horrificNoises();
  bigGrowingCircle();
  surrenderThreats();
  suspendedInCyberspace();
  alphaRoutineTask();
  spellingTasks();
  loopNothingForever();
}

}  // namespace zimbrook
