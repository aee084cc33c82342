#pragma once

// The program under soak as a child process: keys through a pipe on its
// standard input, its standard output and error into files, and its end
// (with its peak memory from wait4, in the spawner) collected without
// blocking.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spawner.h"

namespace soak {

using Clock = std::chrono::steady_clock;

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts `program` with `arguments`, standard output and error going to
  // the two files. False, with `error` set, if it could not start.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& outPath, const std::string& errPath, std::string* error);

  // Writes what the pipe takes now, without waiting longer than
  // `waitMs` for room. The count written, or -1 once the child no longer
  // reads (it closed its input or ended).
  long write(std::string_view bytes, int waitMs);
  void closeInput();
  bool inputOpen() const { return inputFd_ >= 0; }

  // True once the child has ended.
  bool ended();
  void signal(int number);
  // Kills and reaps a child that is still running.
  void kill();

  pid_t pid() const { return child_.pid; }
  Clock::time_point started() const { return started_; }
  Clock::time_point endedAt() const { return end_ ? end_->at : started_; }
  int status() const { return end_ ? end_->status : -1; }  // as wait4 gives it
  long peakRssKb() const { return end_ ? end_->peakRssKb : 0; }
  // "exit 0", "signal 9" ...
  std::string describe() const;

 private:
  Spawned child_;
  std::optional<ChildEnd> end_;
  int inputFd_ = -1;
  Clock::time_point started_{};
};

std::string readFile(const std::string& path);

// The resident set of a running process, from /proc/PID/status; -1 if gone.
long residentKb(pid_t pid);

// A transcript read back and checked: every line "seconds<TAB>text" with
// three decimals, the text valid UTF-8 with no control characters (or the
// single form feed of a screen clear), the file ending in a newline, the
// seconds never going back and never past `latestSeconds`.
struct Transcript {
  std::vector<double> seconds;
  std::vector<std::string> texts;
  std::string problem;  // empty when valid
};
Transcript readTranscript(const std::string& path, double latestSeconds);

}  // namespace soak
