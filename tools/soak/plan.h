#pragma once

// One soak run, drawn from a seed: the bytes to pipe in, how the stream
// ends, and what the transcript must then show.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soak {

enum class Ending {
  Complete,  // every answer, the input closed after the last key
  Gate,      // a first key other than "3": the run ends at the gate
  Cut,       // the input ends early: the run ends where it waits
  Break,     // Ctrl+C inside a typed line: "*Break*"
  Signal,    // SIGINT, SIGTERM or SIGHUP at some moment
};
const char* endingName(Ending ending);

// What a run must have written, line by line (UTF-8, calibration counts
// shown as N), and where each wait of the script begins in it.
struct Expected {
  std::vector<std::string> texts;
  std::vector<size_t> linesBefore;  // per wait
};

// A wait of the script and the bytes of the stream that answer it.
struct WaitBytes {
  std::string name;
  bool lineInput = false;
  size_t begin = 0, end = 0;  // in Plan::stream
  size_t endingLength = 0;    // of a typed line: its CR, LF or CR LF
};

struct Plan {
  uint64_t seed = 0;
  Ending ending = Ending::Complete;
  std::string stream;
  std::vector<WaitBytes> waits;
  // Bytes sent before the input is closed (the whole stream unless cut).
  size_t sendLength = 0;
  // When the noise is to play, the bytes from `holdAt` on (or the end of
  // the input, if it ends there) wait until the transcript shows
  // `holdUntil`, so nothing cuts the noise short.
  std::optional<size_t> holdAt;
  std::string holdUntil;
  int signal = 0;
  double signalDelay = 0;  // real seconds after the first transcript line
  size_t endWait = 0;      // Cut and Break: the wait where the run ends
  // One expectation, or two when the noise key may come too late for the
  // noise wait and be taken by the next question instead.
  std::vector<Expected> alternatives;
  std::string description;  // the choices, for a failure report
};

Plan makePlan(uint64_t seed);

// The run's texts (as readTranscript's, masked) and standard output
// against the plan; an empty string when they fit.
std::string judge(const Plan& plan, const std::vector<std::string>& texts, const std::string& out);

// Calibration counts shown as N, as the model writes them.
std::vector<std::string> masked(std::vector<std::string> texts);

}  // namespace soak
