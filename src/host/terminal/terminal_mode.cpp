#include "host/terminal/terminal_mode.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace zimbrook {

namespace {

// All the signal path needs, set up before the terminal is taken, in plain
// memory a handler may read.
struct Saved {
  int inputFd = -1;
  int outputFd = -1;
  int wakeFd = -1;
  termios modes{};
  termios raw{};
  char leave[512] = {};
  size_t leaveLength = 0;
  // Standard error while the terminal is taken: the real one, and the file
  // that stands in for it.
  int realError = -1;
  int keptError = -1;
};
Saved saved;
std::atomic<bool> active{false};

// The signals that end the process at once, with the terminal given back
// first.
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
struct sigaction previousActions[sizeof kFatalSignals / sizeof kFatalSignals[0]];

// Job control: every signal numbered as it comes, the last stop (its
// number and signal) and the last SIGCONT, so that a stop overtaken by a
// continue (`fg` typed before the program got round to stopping) is seen
// to be over.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
struct sigaction previousStopActions[sizeof kStopSignals / sizeof kStopSignals[0]];
std::atomic<unsigned> jobSignals{0};
std::atomic<unsigned> lastStop{0}, lastContinue{0};
std::atomic<int> stopSignal{0};
// Given back for a stop, and not yet taken again: the terminal is the
// shell's.
std::atomic<bool> givenBackForStop{false};

void writeAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// Puts standard error back and copies what was kept aside onto it.
void restoreStandardError() {
  if (saved.realError < 0) return;
  ::dup2(saved.realError, STDERR_FILENO);
  ::close(saved.realError);
  saved.realError = -1;
  if (::lseek(saved.keptError, 0, SEEK_SET) == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(saved.keptError, buffer, sizeof buffer)) > 0)
      writeAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
  }
  ::close(saved.keptError);
  saved.keptError = -1;
}

// Async-signal-safe: the terminal first, then what was kept of standard
// error, once.
void restoreEverything() {
  if (!active.exchange(false)) return;
  if (!givenBackForStop.exchange(false)) {
    writeAll(saved.outputFd, saved.leave, saved.leaveLength);
    ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.modes);
  }
  restoreStandardError();
}

void onFatalSignal(int signal) {
  restoreEverything();
  // The signal again, as it would have been handled without us: it is
  // blocked in here, so it arrives as soon as this returns.
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    if (kFatalSignals[i] == signal) ::sigaction(signal, &previousActions[i], nullptr);
  ::raise(signal);
}

void onJobControlSignal(int signal) {
  const int savedErrno = errno;
  const unsigned number = jobSignals.fetch_add(1) + 1;
  if (signal == SIGCONT) {
    lastContinue.store(number);
  } else {
    stopSignal.store(signal);
    lastStop.store(number);
  }
  if (saved.wakeFd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(saved.wakeFd, &byte, 1);
  }
  errno = savedErrno;
}

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

bool inForeground() { return ::tcgetpgrp(saved.inputFd) == ::getpgrp(); }

// Sets the terminal's modes, having just found the program in the
// foreground. Should the shell take the terminal in between, the change
// would raise SIGTTOU, be restarted after it and raise it again, for ever:
// SIGTTOU is ignored meanwhile.
void setModesInForeground(const termios& modes) {
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGTTOU, &ignore, &previous);
  ::tcsetattr(saved.inputFd, TCSADRAIN, &modes);
  ::sigaction(SIGTTOU, &previous, nullptr);
}

// Whether `fd` is the terminal on `terminalFd`.
bool sameTerminal(int fd, int terminalFd) {
  if (!::isatty(fd)) return false;
  char a[256], b[256];
  return ::ttyname_r(fd, a, sizeof a) == 0 && ::ttyname_r(terminalFd, b, sizeof b) == 0 &&
         std::strcmp(a, b) == 0;
}

}  // namespace

bool TerminalMode::take(int inputFd, int outputFd, const std::string& enter,
                        const std::string& leave, int wakeFd, std::string* error) {
  if (taken_) return true;
  termios modes{};
  if (::tcgetattr(inputFd, &modes) != 0) {
    *error = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  if (leave.size() > sizeof saved.leave) {
    *error = "the terminal's reset sequences are too long";
    return false;
  }
  saved.inputFd = inputFd;
  saved.outputFd = outputFd;
  saved.wakeFd = wakeFd;
  saved.modes = modes;
  std::memcpy(saved.leave, leave.data(), leave.size());
  saved.leaveLength = leave.size();

  termios raw = modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  saved.raw = raw;

  // Standard error on this terminal goes to a file of its own meanwhile.
  if (sameTerminal(STDERR_FILENO, outputFd)) {
    std::FILE* kept = std::tmpfile();
    if (kept) {
      std::fflush(stderr);
      saved.keptError = ::dup(::fileno(kept));
      std::fclose(kept);
      saved.realError = ::dup(STDERR_FILENO);
      ::dup2(saved.keptError, STDERR_FILENO);
    }
  }

  struct sigaction action {};
  action.sa_handler = onFatalSignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
  seenStop_ = lastStop.load();
  seenContinue_ = lastContinue.load();
  givenBackForStop.store(false);
  action.sa_handler = onJobControlSignal;
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    ::sigaction(kStopSignals[i], &action, &previousStopActions[i]);

  active.store(true);
  taken_ = true;
  if (::tcsetattr(inputFd, TCSADRAIN, &raw) != 0) {
    *error = std::string("cannot switch the terminal to raw input: ") + std::strerror(errno);
    giveBack();
    return false;
  }
  enter_ = enter;
  writeAll(outputFd, enter.data(), enter.size());
  return true;
}

void TerminalMode::setLeave(const std::string& leave) {
  if (!taken_ || leave.size() > sizeof saved.leave) return;
  // A signal handled here meanwhile would find the sequence half written:
  // this thread's signals wait the moment out (the others only raise
  // flags, or write the sequence as it stands).
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  std::memcpy(saved.leave, leave.data(), leave.size());
  saved.leaveLength = leave.size();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void TerminalMode::giveBack() {
  if (!taken_) return;
  taken_ = false;
  for (size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    ::sigaction(kStopSignals[i], &previousStopActions[i], nullptr);
  restoreEverything();
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
}

bool TerminalMode::handleJobControl() {
  if (!taken_) return false;
  const unsigned stop = lastStop.load();
  bool continuing = false;
  if (stop != seenStop_) {
    seenStop_ = stop;
    if (lastContinue.load() < stop) {
      // A stop asked in the background (a read or a change of modes
      // there) finds the terminal the shell's: nothing is written on it.
      if (!givenBackForStop && inForeground()) {
        writeAll(saved.outputFd, saved.leave, saved.leaveLength);
        setModesInForeground(saved.modes);
      }
      givenBackForStop.store(true);
      // The signal again, with its own action: the process stops here
      // until it is continued (an orphaned process group is not stopped,
      // and goes on at once).
      const int signal = stopSignal.load();
      setAction(signal, SIG_DFL);
      ::raise(signal);
      setAction(signal, onJobControlSignal);
      continuing = true;
    }
  }
  if (const unsigned cont = lastContinue.load(); cont != seenContinue_) {
    seenContinue_ = cont;
    continuing = true;
  }
  if (!continuing) return false;
  takeAgain();
  return !givenBackForStop;
}

void TerminalMode::takeAgain() {
  if (!inForeground()) {
    givenBackForStop.store(true);
    return;
  }
  // The shell may have put its own modes back while the program was
  // stopped, by this program or from elsewhere.
  setModesInForeground(saved.raw);
  if (givenBackForStop) writeAll(saved.outputFd, enter_.data(), enter_.size());
  givenBackForStop.store(false);
}

bool TerminalMode::heldBack() const { return givenBackForStop.load(); }

void giveBackTerminalFromSignal() { restoreEverything(); }

}  // namespace zimbrook
