/*
 * Adds the device to the speaker's listeners only once it has opened, so a refusal for whatever
 * reason leaves `sound` unchanged.
 */
#include "host/host.h"

namespace zimbrook {

std::optional<std::string> startSound(SoundDevice* device, const ProgramClock& clock,
                                      double timeScale, SpeakerFanOut& sound) {
  if (timeScale != 1.0) return "at a --time-scale other than 1";
  if (!device) return "in this build";
  std::string error;
  if (!device->open(clock, &error)) return "(" + error + ")";
  sound.add(device);
  return std::nullopt;
}

}  // namespace zimbrook
