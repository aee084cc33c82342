#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/script_model.h"
#include "support/transcript.h"

namespace zimbrook {

// Two runs of the same keys, one recording nothing and one recording:
// the recorded run's lines at the plain run's times, each timed from the
// end of the whole-second pause before it, where the two runs meet the
// time of day again (they began at different points of its second). A
// line may move `allowed` program seconds, and a tick more after a wait on
// the clock: the time of day's whole seconds change on the clock's ticks,
// and where each run began within its second decides on which tick a wait
// for one ends. Calibrated delays (the growing lines, the dots, the
// circles) last as long as each run's calibration says: the lines after
// one are left out until the next pause ends.
// Empty when every compared line keeps its time and more than `least`
// lines were compared; otherwise what does not, a line each.
std::string timeMisfits(const std::vector<TranscriptLine>& plain,
                        const std::vector<TranscriptLine>& recorded, const ScriptModel& model,
                        double allowed, int least = 120);

// A shared machine holds a process up a few milliseconds now and then,
// which at 20 times speed is hundredths of program time, and loads a
// calibration differently from one run to the next. A fault shows on every
// try: `attempt` (measure, return what is wrong or nothing) is tried up to
// three times, and what its last try found is returned.
std::string lastOfTries(const std::function<std::string()>& attempt);

}  // namespace zimbrook
