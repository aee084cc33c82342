#pragma once

// A fresh run for each fuzz input, as the service tests set one up but
// without their test framework: the text display as found at start, an
// empty keyboard, a clock and a fast tick that move only when told to, no
// event armed and no thread running.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook::fuzz {

// Output counts as redirected, so an error report never waits for a key.
inline void freshRun(RunRecording* recording = &notRecording) {
  renewRun();
  Machine& m = run().machine;
  m.outputRedirected = true;
  m.clock.startManual(12 * 3600.0);
  m.fastTick.startManual();
  m.recording = recording;
  prepareRun();
}

// Runs f; the error number if it ended the run, nothing if it came back.
// Any other way out of f (another exception) is left to the fuzzer.
template <class F>
std::optional<int> endsRun(F&& f) {
  try {
    f();
  } catch (const RunEnded& end) {
    FUZZ_CHECK(end.exitCode == 0, "the run ended with exit code %d", end.exitCode);
    return errorNumber();
  }
  return std::nullopt;
}

// Whether `line` is the report line of an error with this message: the
// message, " in module ZIMBROOK at address " and a position XXXX:XXXX in
// upper-case hexadecimal.
inline bool isReportLine(std::string_view line, std::string_view message) {
  const std::string start = std::string(message) + " in module ZIMBROOK at address ";
  if (line.size() != start.size() + 9 || line.substr(0, start.size()) != start) return false;
  for (size_t i = start.size(); i < line.size(); ++i) {
    const char c = line[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == start.size() + 4 ? c != ':' : !hex) return false;
  }
  return true;
}

// In a fuzzer, from LLVMFuzzerInitialize: redirected output (error reports,
// "*Break*") would otherwise fill the fuzzer's log, once per input.
inline void discardStandardOutput() {
  if (!std::freopen("/dev/null", "w", stdout)) std::perror("/dev/null");
}

}  // namespace zimbrook::fuzz
