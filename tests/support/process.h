#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zimbrook {

// Where a child's standard input comes from.
struct ChildInput {
  enum class Kind { Pipe, DevNull, File };
  Kind kind = Kind::Pipe;
  std::string path;  // for File

  static ChildInput pipe() { return {}; }
  static ChildInput devNull() { return {Kind::DevNull, {}}; }
  static ChildInput file(std::string p) { return {Kind::File, std::move(p)}; }
};

// Where a child's standard output goes: a pipe this side reads (the
// default), /dev/null, or a socket this side reads, as a desktop's log takes
// a program's output.
enum class ChildOutput { Pipe, DevNull, Socket };

struct ChildResult {
  bool timedOut = false;  // killed by wait() after its timeout
  bool exited = false;    // ended through exit(); exitCode is valid
  int exitCode = -1;
  int termSignal = 0;      // the signal that ended it, when !exited
  std::string out;         // everything it wrote on standard output
  std::string err;         // and on standard error
  long peakMemoryKib = 0;  // the most memory it held at once (resident, in KiB)

  // "exit 0", "signal 9 (timed out)" ... for failure messages.
  std::string describe() const;
};

// A program run directly (no shell) with its standard output and error
// captured in full and, optionally, a pipe on its standard input that is fed
// in pieces. The output pipes are drained on a thread, so a chatty child
// never blocks on a full pipe. A child still running when this is destroyed
// is killed and reaped.
class ChildProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `arguments` (argv[1]...). False, with `error` set,
  // if it could not be started.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const ChildInput& input, std::string* error, ChildOutput output = ChildOutput::Pipe);

  // Writes all of `bytes` to the input pipe. False if the child stopped
  // reading (closed its end or ended), if there is no pipe, or if the bytes
  // could not all be written within `timeout`.
  bool write(std::string_view bytes, std::chrono::milliseconds timeout = kDefaultTimeout);

  // Ends the input, as the end of a file would. Safe to call twice.
  void closeInput();

  // True while the child has not ended (reaps it if it has).
  bool running();

  // Sends `signal` to the child if it has not been reaped.
  void sendSignal(int signal);

  // Waits for the child to end, killing it with SIGKILL if it takes longer
  // than `timeout`, and collects its output. Closes the input first unless
  // `keepInputOpen`. Call once.
  ChildResult wait(std::chrono::milliseconds timeout = kDefaultTimeout, bool keepInputOpen = false);

  pid_t pid() const { return pid_; }

 private:
  bool reap(bool block);
  void drainOutput();
  void closeAll();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  long peakKib_ = 0;
  int inputFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::thread reader_;
  std::string out_;  // written by reader_ only, read after it is joined
  std::string err_;
};

// `relative` taken from the folder of the running executable: how the test
// and benchmark programs find the zimbrook program they were built beside
// (ZIMBROOK_BINARY).
std::string besideThisProgram(const std::string& relative);

// User plus system CPU seconds a running process has used so far, all its
// threads together, from /proc/PID/stat; -1 once it is gone.
double processCpuSeconds(pid_t pid);

// Runs `program` to its end with `input` as its whole standard input (sent
// through a pipe, which is then closed).
ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     std::string_view input,
                     std::chrono::milliseconds timeout = ChildProcess::kDefaultTimeout);

}  // namespace zimbrook
