// What the program costs while it only waits, and how soon a key reaches a
// waiting script. The costs are CPU seconds of the whole process per wall
// second, read from the kernel's accounts of the real binary over a few
// seconds of waiting; the latency is measured in-process, from a key's push
// to the moment the script's key wait returns it.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "machine/program_clock.h"
#include "runtime/run.h"
#include "script/pauses.h"
#include "script/run_script.h"
#include "script/steps.h"
#include "support/process.h"

namespace {

using namespace zimbrook;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBinary = besideThisProgram(ZIMBROOK_BINARY);
constexpr auto kMeasured = 3s;

// CPU seconds per wall second over kMeasured, once `before` has been typed
// and `settle` has passed.
double cpuWhileWaiting(const std::vector<std::string>& arguments, const std::string& before,
                       std::chrono::milliseconds settle) {
  ChildProcess child;
  std::string error;
  if (!child.start(kBinary, arguments, ChildInput::pipe(), &error)) {
    std::fprintf(stderr, "bench_idle: %s\n", error.c_str());
    return -1;
  }
  std::this_thread::sleep_for(500ms);
  // One key at a time, as a typist would: the calibration counts on the first.
  for (char key : before) {
    child.write(std::string(1, key));
    std::this_thread::sleep_for(1500ms);
  }
  std::this_thread::sleep_for(settle);
  const double cpu0 = processCpuSeconds(child.pid());
  const auto wall0 = Clock::now();
  std::this_thread::sleep_for(kMeasured);
  const double cpu1 = processCpuSeconds(child.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const bool alive = child.running();
  child.sendSignal(SIGTERM);
  child.wait(10s);
  if (!alive || cpu0 < 0 || cpu1 < 0) return -1;
  return (cpu1 - cpu0) / wall;
}

// The terminal display on a terminal of its own (a pseudo-terminal of
// 80x25): CPU seconds per wall second over kMeasured, and the bytes it wrote
// meanwhile. The keys of `before` are typed a second and a half apart; the
// measuring starts `settle` after the program has shown `shown`, so it is
// timed from the screen and not from a guess of how long the start takes.
struct TerminalCost {
  double cpu = -1;
  size_t bytes = 0;
};

TerminalCost costOnTerminal(const std::string& before, const std::string& shown,
                            std::chrono::milliseconds settle) {
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return {};
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    execl(kBinary.c_str(), kBinary.c_str(), "--display=terminal", "--mute",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Everything the program writes is read at once, kept and counted.
  std::mutex lock;
  std::string output;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buffer[65536];
    while (!stop.load()) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard guard(lock);
      output.append(buffer, static_cast<size_t>(n));
    }
  });
  const auto writtenSoFar = [&] {
    std::lock_guard guard(lock);
    return output.size();
  };
  const auto hasShown = [&] {
    std::lock_guard guard(lock);
    return output.find(shown) != std::string::npos;
  };
  std::this_thread::sleep_for(500ms);
  for (char key : before) {
    (void)!::write(master, &key, 1);
    std::this_thread::sleep_for(1500ms);
  }
  const auto deadline = Clock::now() + 30s;
  while (!hasShown() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  TerminalCost cost;
  if (hasShown()) {
    std::this_thread::sleep_for(settle);
    const double cpu0 = processCpuSeconds(pid);
    const size_t bytes0 = writtenSoFar();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double cpu1 = processCpuSeconds(pid);
    cost.bytes = writtenSoFar() - bytes0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const bool alive = waitpid(pid, nullptr, WNOHANG) == 0;
    if (alive && cpu0 >= 0 && cpu1 >= 0) cost.cpu = (cpu1 - cpu0) / wall;
  } else {
    std::fprintf(stderr, "bench_idle: the terminal never showed \"%s\"\n", shown.c_str());
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  stop.store(true);
  reader.join();
  close(master);
  return cost;
}

// A private X server for the window, as the end-to-end tests use.
class Xvfb {
 public:
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    display_ = ":" + std::to_string(90 + getpid() % 400);
    std::string error;
    if (!server_.start("/usr/bin/Xvfb",
                       {display_, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                       ChildInput::devNull(), &error))
      return false;
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
      std::this_thread::sleep_for(25ms);
    setenv("DISPLAY", display_.c_str(), 1);
    return access(socket.c_str(), F_OK) == 0;
  }
  ~Xvfb() {
    server_.sendSignal(SIGTERM);
    server_.wait(10s);
  }

 private:
  std::string display_;
  ChildProcess server_;
};

// A run on the real clock at `scale`, its tick running, keys from the
// keyboard or, with `inputFd`, from redirected input.
void startRun(double scale, int inputFd = -1) {
  startFreshRun();
  Machine& m = run().machine;
  m.outputRedirected = true;
  m.clock.start(scale, 12 * 3600.0);
  m.tick.start(m.clock);
  if (inputFd >= 0) {
    m.inputRedirected = true;
    m.input.start(inputFd);
  }
}

void stopRun() {
  run().machine.tick.stop();
  run().machine.input.stop();
}

// How late, in program milliseconds, whole-second pauses end after the
// tick that brings their second: the worst of several, at 20 times speed
// where a millisecond of program time is 50 microseconds.
double pauseLatenessMs() {
  startRun(20.0);
  double worst = 0;
  for (int i = 0; i < 10; ++i) {
    waitWholeSeconds(1);
    const double at = run().machine.clock.elapsed();
    worst = std::max(worst, (at - std::floor(at / kTickSeconds) * kTickSeconds) * 1000.0);
  }
  stopRun();
  return worst;
}

// Push to return, in microseconds, for keys that find the script idle in a
// key wait; the 99th percentile of many. Piped, the key is a byte written
// to redirected input.
double keyLatencyP99(bool piped) {
  int fds[2] = {-1, -1};
  if (piped && pipe(fds) != 0) return -1;
  startRun(1.0, fds[0]);
  Machine& m = run().machine;
  constexpr int kKeys = 300;
  std::vector<Clock::time_point> pushed(kKeys), taken(kKeys);
  std::atomic<int> done{0};
  std::thread script([&] {
    for (int i = 0; i < kKeys; ++i) {
      waitForAnyKey();
      taken[i] = Clock::now();
      done.store(i + 1, std::memory_order_release);
    }
  });
  std::mt19937 random(7);
  for (int i = 0; i < kKeys; ++i) {
    // Long enough for the script to have gone to sleep.
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + random() % 3000));
    pushed[i] = Clock::now();
    if (piped)
      (void)!::write(fds[1], "k", 1);
    else
      m.keys.push({'k', 0});
    while (done.load(std::memory_order_acquire) <= i) std::this_thread::yield();
  }
  script.join();
  stopRun();
  if (piped) {
    close(fds[0]);
    close(fds[1]);
  }
  std::vector<double> micros(kKeys);
  for (int i = 0; i < kKeys; ++i)
    micros[i] = std::chrono::duration<double, std::micro>(taken[i] - pushed[i]).count();
  std::sort(micros.begin(), micros.end());
  return micros[kKeys * 99 / 100];
}

bool report(const char* what, double value, double target, const char* unit) {
  const bool met = value >= 0 && value < target;
  std::printf("%s: %.4f %s (target under %g) %s\n", what, value, unit, target,
              met ? "met" : "MISSED");
  return met;
}

}  // namespace

int main() {
  bool ok = true;
  const std::vector<std::string> headless = {"--display=none"};
  ok &= report("CPU while waiting for a key, headless", cpuWhileWaiting(headless, "", 0ms), 0.02,
               "s per s");
  // After the gate's 3 and the first scene's key: 3 + 5 seconds of pauses.
  ok &= report("CPU during a whole-second pause, headless", cpuWhileWaiting(headless, "x3k", 0ms),
               0.02, "s per s");
  {
    Xvfb server;
    if (server.start()) {
      const std::vector<std::string> window = {"--display=window", "--mute", "--scale=1"};
      ok &= report("CPU while waiting for a key, window", cpuWhileWaiting(window, "", 500ms), 0.05,
                   "s per s");
      ok &= report("CPU during a whole-second pause, window", cpuWhileWaiting(window, "x3k", 0ms),
                   0.05, "s per s");
    } else {
      std::printf("no Xvfb: the window's figures are not measured\n");
    }
  }
  // The pause measured is the second scene's five seconds, from just after
  // the line that starts it. A pause of whole seconds ends at a turn of the
  // clock's second, so it may be up to a second shorter than it reads.
  for (const auto& [what, before, shown] :
       {std::tuple{"waiting for a key", "", "the right speed"},
        std::tuple{"during a whole-second pause", "x3k", "I really hate"}}) {
    const TerminalCost cost = costOnTerminal(before, shown, 300ms);
    ok &= report((std::string("CPU ") + what + ", terminal").c_str(), cost.cpu, 0.02, "s per s");
    std::printf("bytes written %s, terminal: %zu (target 0) %s\n", what, cost.bytes,
                cost.bytes == 0 ? "met" : "MISSED");
    ok &= cost.bytes == 0;
  }
  ok &= report("key latency while idle, 99th percentile", keyLatencyP99(false) / 1000.0, 1.0, "ms");
  ok &= report("piped key latency while idle, 99th percentile", keyLatencyP99(true) / 1000.0, 1.0,
               "ms");
  ok &= report("latest end of a whole-second pause after its tick", pauseLatenessMs(), 1.0,
               "program ms");
  return ok ? 0 : 1;
}
