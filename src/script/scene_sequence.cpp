#include "script/scene_sequence.h"

#include <array>

namespace zimbrook {

namespace {
constexpr std::array<Scene, 0> kScenes{};
}  // namespace

std::span<const Scene> sceneSequence() { return kScenes; }

}  // namespace zimbrook
