#include "support/run_times.h"

#include <cmath>
#include <sstream>

#include "machine/program_clock.h"

namespace zimbrook {
namespace {

// A row the White Line or the dying line leaves as it grows or shrinks.
bool drawnLine(const std::string& text) {
  return !text.empty() && text.find_first_not_of('_') == std::string::npos;
}

}  // namespace

std::string timeMisfits(const std::vector<TranscriptLine>& plain,
                        const std::vector<TranscriptLine>& recorded, const ScriptModel& model,
                        double allowed, int least) {
  std::ostringstream out;
  if (plain.size() != model.lines.size() || recorded.size() != plain.size()) {
    out << "the runs wrote " << plain.size() << " and " << recorded.size() << " lines, not "
        << model.lines.size() << "\n";
    return out.str();
  }
  size_t start = 0;
  bool afterDelays = false;
  int compared = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const ScriptModel::Line* before = i > 0 ? &model.lines[i - 1] : nullptr;
    if (before && before->longest) {
      start = i;
      afterDelays = false;
    }
    afterDelays =
        afterDelays || (before && before->shortest && !before->longest) || drawnLine(plain[i].text);
    if (afterDelays) continue;
    const double expected = plain[i].seconds() - plain[start].seconds();
    const double seen = recorded[i].seconds() - recorded[start].seconds();
    const bool waitedOnTheClock = expected > kTickSeconds / 2;
    if (std::abs(seen - expected) > allowed + (waitedOnTheClock ? kTickSeconds : 0)) {
      out << "line " << i + 1 << " \"" << plain[i].text << "\" came " << seen << " s after line "
          << start + 1 << " \"" << plain[start].text << "\", not " << expected << " s\n";
    }
    ++compared;
  }
  if (compared <= least) out << "only " << compared << " lines compared\n";
  return out.str();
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
