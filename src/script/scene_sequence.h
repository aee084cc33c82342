#pragma once

namespace zimbrook {

// The ten scenes in the order they play, each beginning where the one
// before ends; the last ends the program.
[[noreturn]] void playScenes();

}  // namespace zimbrook
