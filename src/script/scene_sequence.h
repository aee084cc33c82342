#pragma once

#include <span>

namespace zimbrook {

using Scene = void (*)();

// The scenes in the order they play, each beginning where the one before
// ends.
std::span<const Scene> sceneSequence();

}  // namespace zimbrook
