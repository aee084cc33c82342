#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace zimbrook {

// Prints the results as usual and keeps each benchmark's time per
// iteration, in nanoseconds, for the targets checked after the run.
class TimeKeeper : public benchmark::ConsoleReporter {
 public:
  TimeKeeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      nanos[name.substr(0, name.find('/'))] =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nanos;
};

// A time per iteration a benchmark must stay under.
struct TimeTarget {
  const char* benchmark;
  const char* what;
  double limitNanos;
};

// Prints each target's figure and whether it was met, skipping benchmarks
// that were filtered out; false when one was missed.
inline bool meetsTargets(const TimeKeeper& keeper, std::initializer_list<TimeTarget> targets) {
  bool ok = true;
  for (const TimeTarget& t : targets) {
    const auto found = keeper.nanos.find(t.benchmark);
    if (found == keeper.nanos.end()) continue;
    const bool met = found->second < t.limitNanos;
    ok = ok && met;
    std::printf("%s: %.1f us (target under %.0f us) %s\n", t.what, found->second / 1e3,
                t.limitNanos / 1e3, met ? "met" : "MISSED");
  }
  return ok;
}

}  // namespace zimbrook
