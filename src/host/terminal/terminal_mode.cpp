#include "host/terminal/terminal_mode.h"

#include <fcntl.h>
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
  termios modes{};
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
  writeAll(saved.outputFd, saved.leave, saved.leaveLength);
  ::tcsetattr(saved.inputFd, TCSADRAIN, &saved.modes);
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

// Whether `fd` is the terminal on `terminalFd`.
bool sameTerminal(int fd, int terminalFd) {
  if (!::isatty(fd)) return false;
  char a[256], b[256];
  return ::ttyname_r(fd, a, sizeof a) == 0 && ::ttyname_r(terminalFd, b, sizeof b) == 0 &&
         std::strcmp(a, b) == 0;
}

}  // namespace

bool TerminalMode::take(int inputFd, int outputFd, const std::string& enter,
                        const std::string& leave, std::string* error) {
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

  active.store(true);
  taken_ = true;
  if (::tcsetattr(inputFd, TCSADRAIN, &raw) != 0) {
    *error = std::string("cannot switch the terminal to raw input: ") + std::strerror(errno);
    giveBack();
    return false;
  }
  writeAll(outputFd, enter.data(), enter.size());
  return true;
}

void TerminalMode::giveBack() {
  if (!taken_) return;
  taken_ = false;
  restoreEverything();
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    ::sigaction(kFatalSignals[i], &previousActions[i], nullptr);
}

void giveBackTerminalFromSignal() { restoreEverything(); }

}  // namespace zimbrook
