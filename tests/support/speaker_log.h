#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "machine/speaker.h"

namespace zimbrook {

// What the speaker did, as the tones it held and for how many fast ticks.
struct Tone {
  uint16_t divisor;
  long ticks;
  bool operator==(const Tone&) const = default;
  friend void PrintTo(const Tone& tone, std::ostream* out) {
    *out << "{" << tone.divisor << ", " << tone.ticks << "}";
  }
};

// Every change of the speaker, with the program time it happened at.
class SpeakerLog : public SpeakerListener {
 public:
  struct Change {
    double time;
    bool on;
    uint16_t divisor;
  };
  std::vector<Change> changes;

  void speakerChanged(double time, bool on, uint16_t divisor) override {
    changes.push_back({time, on, divisor});
  }

  // The tones the fast tick loaded, each with its length, from one fast
  // tick after the speaker came on until it went off again.
  std::vector<Tone> tones() const;
  long totalTicks() const;
};

}  // namespace zimbrook
