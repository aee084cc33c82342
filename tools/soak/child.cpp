/*
 * Runs a program as a child process through a separate spawner, feeds its standard input through a
 * pipe, and reads back what it leaves behind. A start opens two output files and the pipe, hands
 * the child's ends to the spawner and keeps the non-blocking write end. The process's end is
 * collected once and cached, and signalling, killing and describing the result rest on that cached
 * state. The free functions stand apart from the process: they read its memory use from /proc and
 * check a timestamped transcript line by line.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace soak {

Child::~Child() {
  closeInput();
  kill();
}

// Returns false with nothing left open if a file, the pipe or the spawn fails. Both output files
// are emptied first, even when the spawn then fails.
bool Child::start(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& outPath, const std::string& errPath, std::string* error) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The -1 values let the cleanup below skip a pipe that was not created.
  int input[2] = {-1, -1};
  const bool ready = outFd >= 0 && errFd >= 0 && pipe2(input, O_CLOEXEC) == 0;
  if (!ready) *error = std::string("cannot set up the child: ") + std::strerror(errno);
  started_ = Clock::now();
  if (ready) child_ = spawn(argv, input[0], outFd, errFd, error);
  // The parent must drop its copy of the read end, or the pipe would still have a reader after the
  // child exits and write() would not see POLLERR.
  for (int fd : {outFd, errFd, input[0]})
    if (fd >= 0) close(fd);
  if (child_.pid < 0) {
    if (input[1] >= 0) close(input[1]);
    return false;
  }
  inputFd_ = input[1];
  fcntl(inputFd_, F_SETFL, fcntl(inputFd_, F_GETFL) | O_NONBLOCK);
  return true;
}

// Returns the number of bytes taken, which may be fewer than given, 0 if the caller should try
// again, or -1 once the input is closed or broken.
long Child::write(std::string_view bytes, int waitMs) {
  if (inputFd_ < 0) return -1;
  pollfd p{inputFd_, POLLOUT, 0};
  if (poll(&p, 1, waitMs) < 0) return errno == EINTR ? 0 : -1;
  // With no reader left, a write would raise SIGPIPE, so this returns first.
  if (p.revents & (POLLERR | POLLHUP)) return -1;
  if (!(p.revents & POLLOUT)) return 0;
  const ssize_t n = ::write(inputFd_, bytes.data(), bytes.size());
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

void Child::closeInput() {
  if (inputFd_ >= 0) close(inputFd_);
  inputFd_ = -1;
}

// A child that was not started counts as ended, so kill() and signal() do nothing for it.
bool Child::ended() {
  if (end_ || child_.pid < 0) return true;
  end_ = takeChildEnd(child_.id);
  return end_.has_value();
}

void Child::signal(int number) {
  // The spawner sends it only to a run it has not reaped, so it cannot
  // reach another process that got the same pid.
  if (!ended()) signalChild(child_.id, number);
}

void Child::kill() {
  if (ended()) return;
  signalChild(child_.id, SIGKILL);
  const auto giveUp = Clock::now() + std::chrono::seconds(10);  // should the spawner be gone
  while (!ended() && Clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string Child::describe() const {
  const int status = this->status();
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A missing file and an empty one both give an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Returns -1 if the process is gone or has no VmRSS line, as with a zombie. The number follows the
// six characters of the label: "VmRSS:   5120 kB" gives 5120.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

namespace {

// The problem with `text` as a transcript row, or nothing: strict UTF-8
// (no overlong forms, surrogates or values past U+10FFFF) and no control
// characters, which the character set shows as glyphs.
std::string textProblem(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t cp;
    size_t n;
    if (b < 0x80) {
      cp = b;
      n = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      n = 4;
    } else {
      return "byte " + std::to_string(b) + ", which starts no UTF-8 sequence, at " +
             std::to_string(i);
    }
    // Must come before the loop below, which reads up to text[i + n - 1].
    if (i + n > text.size()) return "a UTF-8 sequence cut short at " + std::to_string(i);
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return "a broken UTF-8 sequence at " + std::to_string(i);
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. The bytes C1 81 decode to 0x41,
    // below 0x80 for n = 2, so they are overlong.
    static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n]) return "an overlong UTF-8 sequence at " + std::to_string(i);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return "a code point that is no character at " + std::to_string(i);
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
      return "the control character " + std::to_string(cp) + " at " + std::to_string(i);
    i += n;
  }
  return {};
}

// Accepts digits, a dot and exactly three decimals: in "12.345" the dot is at 2 and 6 - 2 = 4.
// ".345" and "12.34" are refused.
bool validStamp(std::string_view s) {
  const size_t dot = s.find('.');
  if (dot == 0 || dot == std::string_view::npos || s.size() - dot != 4) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return true;
}

}  // namespace

// Keeps every line even after a problem, so seconds and texts stay the same length; problem holds
// only the first one found.
Transcript readTranscript(const std::string& path, double latestSeconds) {
  Transcript t;
  const std::string all = readFile(path);
  if (all.empty()) {
    t.problem = "the transcript is empty or missing";
    return t;
  }
  if (all.back() != '\n') t.problem = "the transcript does not end with a newline";
  size_t start = 0;
  double last = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string_view line(all.data() + start, end - start);
    const size_t number = t.texts.size() + 1;
    start = end + 1;
    const size_t tab = line.find('\t');
    const std::string_view stamp = line.substr(0, tab);
    if (tab == std::string_view::npos || !validStamp(stamp)) {
      if (t.problem.empty())
        t.problem = "line " + std::to_string(number) + " does not begin with seconds and a tab";
      // A malformed line is kept whole, under the latest time seen so far.
      t.seconds.push_back(last);
      t.texts.emplace_back(line);
      continue;
    }
    const double seconds = std::strtod(std::string(stamp).c_str(), nullptr);
    const std::string_view text = line.substr(tab + 1);
    if (t.problem.empty()) {
      // Equal stamps are accepted. A text that is a lone form feed skips the character check,
      // which would refuse it as a control character.
      if (seconds < last)
        t.problem = "line " + std::to_string(number) + " goes back in time: " + std::string(stamp) +
                    " after " + std::to_string(last);
      else if (seconds > latestSeconds)
        t.problem = "line " + std::to_string(number) + " is stamped " + std::string(stamp) +
                    ", later than the run could have reached (" + std::to_string(latestSeconds) +
                    ")";
      else if (text != "\f")
        if (auto p = textProblem(text); !p.empty())
          t.problem = "line " + std::to_string(number) + ": " + p;
    }
    last = std::max(last, seconds);
    t.seconds.push_back(seconds);
    t.texts.emplace_back(text);
  }
  return t;
}

}  // namespace soak
