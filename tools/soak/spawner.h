#pragma once

// Starts and reaps the runs from a small process of its own.
//
// A child's peak RSS as wait4 reports it is the largest its process ever
// had, and that includes the image it had before exec: a copy of whatever
// forked it. Forked from the runner, with its threads and buffers, every
// run would report the runner's memory rather than its own. So one small,
// single-threaded process is forked at start, before anything else, and
// forks every run from there, reaps it with wait4 and reports its end.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soak {

struct ChildEnd {
  int status = 0;      // as wait4 gives it
  long peakRssKb = 0;  // ru_maxrss
  std::chrono::steady_clock::time_point at;
};

// Forks the spawner process. Call before any thread starts.
bool startSpawner(std::string* error);

struct Spawned {
  uint32_t id = 0;  // this run's own, where a pid could come back for another
  pid_t pid = -1;
};

// Starts `argv` with the three descriptors as its standard input, output
// and error (they stay open here; close them after). A pid of -1 when it
// could not.
Spawned spawn(const std::vector<std::string>& argv, int in, int out, int err, std::string* error);
// Sends a signal to a run that has not been reaped yet.
void signalChild(uint32_t id, int signal);
// The end of a run, once it has ended; given once.
std::optional<ChildEnd> takeChildEnd(uint32_t id);

}  // namespace soak
