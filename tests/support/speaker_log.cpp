/*
 * Turns the recorded changes into held tones: each change closes the tone before it, with its
 * length rounded to whole fast ticks.
 */
#include "support/speaker_log.h"

#include <cmath>

#include "machine/fast_tick.h"

namespace zimbrook {

std::vector<Tone> SpeakerLog::tones() const {
  std::vector<Tone> out;
  bool on = false;
  double since = 0;
  uint16_t divisor = 0;
  for (const Change& change : changes) {
    if (on && change.time > since + 1e-9)
      out.push_back({divisor, std::lround((change.time - since) / FastTick::kSeconds)});
    if (change.on && !on) {
      since = change.time + FastTick::kSeconds;
    } else {
      since = change.time;
    }
    on = change.on;
    divisor = change.divisor;
  }
  // A tone still on after the last change has no end and is left out.
  return out;
}

long SpeakerLog::totalTicks() const {
  long total = 0;
  for (const Tone& tone : tones()) total += tone.ticks;
  return total;
}

}  // namespace zimbrook
