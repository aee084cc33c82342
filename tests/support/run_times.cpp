#include "support/run_times.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "machine/program_clock.h"

namespace zimbrook {
namespace {

// A row the White Line or the dying line leaves as it grows or shrinks.
bool drawnLine(const std::string& text) {
  return !text.empty() && text.find_first_not_of('_') == std::string::npos;
}

}  // namespace

Misfits timeMisfits(const std::vector<TranscriptLine>& plain,
                    const std::vector<TranscriptLine>& recorded, const ScriptModel& model,
                    const TimeTolerance& tolerance, int least) {
  Misfits misfits;
  if (plain.size() != model.lines.size() || recorded.size() != plain.size()) {
    std::ostringstream out;
    out << "the runs wrote " << plain.size() << " and " << recorded.size() << " lines, not "
        << model.lines.size();
    misfits["lines written"] = out.str();
    return misfits;
  }
  Misfits moved;
  int holdUps = 0;
  bool tooFar = false;
  size_t start = 0;
  bool afterDelays = false;
  // How much later than the plain run's the lines come since the last
  // hold-up: a line that moved as far came as it should after it.
  double shift = 0;
  int compared = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const ScriptModel::Line* before = i > 0 ? &model.lines[i - 1] : nullptr;
    if (before && before->longest) {
      start = i;
      afterDelays = false;
      shift = 0;
    }
    afterDelays =
        afterDelays || (before && before->shortest && !before->longest) || drawnLine(plain[i].text);
    if (afterDelays) continue;
    ++compared;
    const double expected = plain[i].seconds() - plain[start].seconds();
    const double seen = recorded[i].seconds() - recorded[start].seconds();
    const bool waitedOnTheClock = expected > kTickSeconds / 2;
    const double allowed = tolerance.allowed + (waitedOnTheClock ? kTickSeconds : 0);
    const double late = seen - expected;
    if (std::abs(late) <= allowed) {
      shift = 0;  // in line again: a wait on the clock took the hold-up back
      continue;
    }
    std::ostringstream line;
    line << "line " << i + 1 << " \"" << plain[i].text << "\" came " << seen << " s after line "
         << start + 1 << " \"" << plain[start].text << "\", not " << expected << " s";
    if (std::abs(late - shift) > allowed) {
      if (std::abs(late - shift) <= allowed + tolerance.heldUp) {
        ++holdUps;
        line << " (held up)";
      } else {
        tooFar = true;
      }
      shift = late;
    }
    // Recording that costs the script time moves its lines later on every
    // try; a busy machine holds either run up.
    char name[32];
    std::snprintf(name, sizeof name, "line %04zu %s", i + 1, late > 0 ? "late" : "early");
    moved[name] = line.str();
  }
  if (tooFar || holdUps > tolerance.holdUps) misfits = std::move(moved);
  if (compared <= least) misfits["lines compared"] = "only " + std::to_string(compared);
  return misfits;
}

std::string repeatedMisfits(const std::function<Misfits()>& attempt) {
  Misfits repeated;
  for (int tries = 0; tries < 3; ++tries) {
    const Misfits found = attempt();
    Misfits both;
    for (const auto& [name, seen] : found)
      if (tries == 0 || repeated.contains(name)) both[name] = seen;
    repeated = std::move(both);
    if (repeated.empty()) return "";
  }
  std::string out;
  for (const auto& [name, seen] : repeated) out += seen + "\n";
  return out;
}

std::string lastOfTries(const std::function<std::string()>& attempt) {
  std::string found;
  for (int tries = 0; tries < 3; ++tries) {
    found = attempt();
    if (found.empty()) break;
  }
  return found;
}

}  // namespace zimbrook
