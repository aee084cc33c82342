/*
 * Spawns a program as a child, captures what it writes, and reports how it ended. start() makes
 * the pipes, spawns the child and starts a thread in drainOutput(), which fills out_ and err_
 * while the caller may write(), send signals or ask running(). wait() or the destructor then reaps
 * the child, joins the thread and closes the descriptors, in that order. The two strings have no
 * lock, so they are read only after the join. Two helpers find a path beside the running
 * executable and read a process's CPU time from /proc.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace zimbrook {

namespace {

using Clock = std::chrono::steady_clock;

// Resets the caller's variable to -1, so closing again does nothing and cannot hit a descriptor
// that has since reused the number.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int millisecondsUntil(Clock::time_point deadline) {
  // Rounded up, so 0.3 ms left polls for 1 ms instead of giving up early. Past the deadline it
  // gives 0, since poll() takes a negative timeout as no limit.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// write() with SIGPIPE held back, so a reader that went away shows as EPIPE
// rather than ending the test program. A SIGPIPE raised here is taken back
// off this thread before its mask is restored.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size) {
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE pending before the write is not ours to take back, and a second one would merge with
  // it.
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  const ssize_t n = ::write(fd, data, size);
  const int savedErrno = errno;
  if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
    // A zero timeout takes the signal if it is there and never waits for one.
    const timespec now{0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = savedErrno;
  return n;
}

}  // namespace

std::string ChildResult::describe() const {
  std::string text;
  if (exited)
    text = "exit " + std::to_string(exitCode);
  else if (termSignal != 0)
    text = "signal " + std::to_string(termSignal) + " (" + strsignal(termSignal) + ")";
  else
    text = "not run";
  if (timedOut) text += ", killed after the timeout";
  if (!err.empty()) text += "; stderr: " + err;
  return text;
}

// The kill comes before the join because the reader ends only when the write ends are closed,
// which a live child would hold open. After wait() these steps find nothing left to do.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  closeInput();
  if (reader_.joinable()) reader_.join();
  closeAll();
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         const ChildInput& input, std::string* error, ChildOutput output) {
  auto fail = [&](const std::string& what, int number) {
    if (error) *error = what + ": " + std::strerror(number);
    return false;
  };
  // pid_ is never reset, so an object starts one child in its life; after a failed start it is
  // still -1 and another try is allowed.
  if (pid_ > 0) return fail("already started", EBUSY);

  int inPipe[2] = {-1, -1};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  auto closePipes = [&] {
    for (int* p : {inPipe, outPipe, errPipe}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  };
  // Close-on-exec from the moment of creation, so no other child spawned meanwhile inherits a
  // write end and holds back the end of file. Index 0 is read here and index 1 becomes the child's
  // output, for the socket pair too.
  const bool outOpened = output == ChildOutput::DevNull ||
                         (output == ChildOutput::Pipe
                              ? ::pipe2(outPipe, O_CLOEXEC) == 0
                              : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, outPipe) == 0);
  if ((input.kind == ChildInput::Kind::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) || !outOpened ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    // Saved first, as the closes may change errno.
    const int number = errno;
    closePipes();
    return fail("pipe", number);
  }

  // The pipes are close-on-exec; the dup2 copies onto 0-2 are not.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  switch (input.kind) {
    case ChildInput::Kind::Pipe:
      posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
      break;
    case ChildInput::Kind::DevNull:
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
      break;
    case ChildInput::Kind::File:
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.path.c_str(), O_RDONLY, 0);
      break;
  }
  if (output == ChildOutput::DevNull)
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

  // Whatever this process (or the shell that started it) blocks or ignores,
  // the child starts with the usual signal handling.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The mask and the default set take effect only with their flags.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStrings;
  argvStrings.reserve(arguments.size() + 1);
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  // The pointers lead into argvStrings, so they are taken after its last insertion.
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    closePipes();
    return fail("cannot start " + program, spawned);
  }

  pid_ = pid;
  reaped_ = false;
  // This side must drop its copies of the child's ends: with a write end open here drainOutput()
  // would never see the end of file, and with the read end open write() would not notice that the
  // child stopped reading.
  closeFd(inPipe[0]);
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  inputFd_ = inPipe[1];
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // poll() reports room for some bytes, not for all; a blocking write of a large block could sit
  // past the deadline.
  if (inputFd_ >= 0) ::fcntl(inputFd_, F_SETFL, ::fcntl(inputFd_, F_GETFL) | O_NONBLOCK);
  reader_ = std::thread([this] { drainOutput(); });
  return true;
}

bool ChildProcess::write(std::string_view bytes, std::chrono::milliseconds timeout) {
  if (inputFd_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    pollfd p{inputFd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // timed out
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
    const ssize_t n = writeWithoutSigpipe(inputFd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // If 65536 of 100000 bytes went in, the loop goes on with the other 34464 under the same
    // deadline.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void ChildProcess::closeInput() { closeFd(inputFd_); }

// True once the status has been collected, now or earlier; status_ and peakKib_ mean something
// only from then on. Without `block`, a child still running makes wait4 return 0 and this false.
bool ChildProcess::reap(bool block) {
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  for (;;) {
    rusage usage{};
    const pid_t r = ::wait4(pid_, &status_, block ? 0 : WNOHANG, &usage);
    if (r == pid_) peakKib_ = usage.ru_maxrss;
    if (r == pid_) {
      reaped_ = true;
      return true;
    }
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ChildProcess::running() { return pid_ > 0 && !reap(false); }

void ChildProcess::sendSignal(int signal) {
  // Not reaped yet, so the id cannot belong to anyone else.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

ChildResult ChildProcess::wait(std::chrono::milliseconds timeout, bool keepInputOpen) {
  ChildResult result;
  if (pid_ <= 0) return result;
  if (!keepInputOpen) closeInput();
  const auto deadline = Clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  // The child is checked before the clock, so even a zero timeout notices one that has already
  // ended.
  while (!reap(false)) {
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      reap(true);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    // The sleeps run 1, 2, 4, 8, 16 and then 32 ms, where they stay.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
  closeInput();
  // Joined before out_ and err_ are moved from and before the descriptors it polls are closed.
  if (reader_.joinable()) reader_.join();
  closeAll();
  if (WIFEXITED(status_)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    result.termSignal = WTERMSIG(status_);
  }
  result.out = std::move(out_);
  result.err = std::move(err_);
  result.peakMemoryKib = peakKib_;
  return result;
}

void ChildProcess::drainOutput() {
  int fds[2] = {outFd_, errFd_};
  std::string* sinks[2] = {&out_, &err_};
  char buffer[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    // Both are polled together, as a child blocked on one full pipe would never finish the other.
    // A finished entry is -1, which poll() skips.
    pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || p[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0)
        sinks[i]->append(buffer, static_cast<size_t>(n));
      else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        fds[i] = -1;  // closed here; the descriptor itself is closed after the join
    }
  }
}

void ChildProcess::closeAll() {
  closeFd(inputFd_);
  closeFd(outFd_);
  closeFd(errFd_);
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& arguments,
                     std::string_view input, std::chrono::milliseconds timeout) {
  ChildProcess child;
  std::string error;
  if (!child.start(program, arguments, ChildInput::pipe(), &error)) {
    // Neither exited nor signalled, so describe() gives "not run; stderr: cannot start ...".
    ChildResult result;
    result.err = error;
    return result;
  }
  // A child that stops reading early is fine; whatever it did shows in its result.
  const auto start = Clock::now();
  child.write(input, timeout);
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // Writing and waiting share one timeout: of 60 s, a write that took 2 s leaves 58 s.
  return child.wait(spent < timeout ? timeout - spent : std::chrono::milliseconds(0));
}

std::string besideThisProgram(const std::string& relative) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // For /b/tests/run, "../zimbrook" gives /b/zimbrook.
  return (self.parent_path() / relative).lexically_normal().string();
}

double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields go on after its ')'.
  const size_t close = stat.rfind(')');
  // A process that is gone has no stat file, so the text is empty and holds no ')'.
  if (close == std::string::npos) return -1;
  // Skips the ')' and the space after it, so the first field read is number 3.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) system = std::strtoull(field.c_str(), nullptr, 10);
  }
  // The fields count clock ticks: 150 user and 50 system at 100 a second make 2.0.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace zimbrook
