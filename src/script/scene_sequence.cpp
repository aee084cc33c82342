#include "script/scene_sequence.h"

#include <array>

#include "script/scenes/scenes.h"

namespace zimbrook {

namespace {
constexpr std::array<Scene, 10> kScenes{
    hatedThree,       resurrection,          polkaDots,        horrificNoises, bigGrowingCircle,
    surrenderThreats, suspendedInCyberspace, alphaRoutineTask, spellingTasks,  loopNothingForever,
};
}  // namespace

std::span<const Scene> sceneSequence() { return kScenes; }

}  // namespace zimbrook
