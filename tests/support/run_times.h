#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/script_model.h"
#include "support/transcript.h"

namespace zimbrook {

// How far a recorded run's lines may move against a plain run's, in program
// seconds.
struct TimeTolerance {
  // What recording may cost the script: every line within this of its
  // time in the plain run (a tick more after a wait on the clock).
  double allowed = 0;
  // A busy machine holds one of the runs up now and then, for a few
  // milliseconds of real time, which at 20 times speed is a tick or more
  // of program time: the line after it and every line after that until a
  // wait on the clock comes that much later (or earlier, when the plain run
  // was held up). Up to `holdUps` such steps in a comparison, each moving
  // the lines at most `heldUp` further, are let through.
  double heldUp = 0;
  int holdUps = 0;
};

// What one try of a comparison found wrong, each thing under a name that
// the same fault gives it on every try ("line 0012 late", with the run it
// was in where a try compares more than one), with what was seen.
using Misfits = std::map<std::string, std::string>;

// Two runs of the same keys, one recording nothing and one recording:
// the recorded run's lines at the plain run's times, each timed from the
// end of the whole-second pause before it, where the two runs meet the
// time of day again (they began at different points of its second). A
// line may move as `tolerance` says, and a tick more after a wait on the
// clock: the time of day's whole seconds change on the clock's ticks, and
// where each run began within its second decides on which tick a wait for
// one ends. Calibrated delays (the growing lines, the dots, the circles)
// last as long as each run's calibration says: the lines after one are
// left out until the next pause ends.
// Empty when the lines keep their times so and more than `least` lines
// were compared; otherwise every line that moved, each one that moved
// further than the lines before it marked "(held up)" when it moved less
// than `heldUp` more.
Misfits timeMisfits(const std::vector<TranscriptLine>& plain,
                    const std::vector<TranscriptLine>& recorded, const ScriptModel& model,
                    const TimeTolerance& tolerance, int least = 120);

// A busy machine upsets a try of a timing comparison now and then, each
// time at places of its own; a fault upsets every try at the same places.
// `attempt` (measure, return what is wrong) is tried until a try finds
// nothing or nothing that every try before it found too, at most three
// times. Returns what all three found, a line each as the last saw it, or
// "" when nothing was.
std::string repeatedMisfits(const std::function<Misfits()>& attempt);

// The same for a comparison that tells only whether a try went wrong:
// `attempt` (measure, return what is wrong or nothing) is tried up to
// three times, and what its last try found is returned.
std::string lastOfTries(const std::function<std::string()>& attempt);

}  // namespace zimbrook
