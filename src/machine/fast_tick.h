#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "machine/program_clock.h"

namespace zimbrook {

// The timer's channel 0 reprogrammed to a count of 2048 while music plays:
// 1193182/2048 ticks per program second, at absolute deadlines from the
// moment the routine was installed. A late thread catches up by running the
// missed ticks at once, so the music keeps program time exactly.
//
// Tests use the manual mode: no thread, and ticks pass only when the
// script idles in a wait (or the test steps it): one per idle, or more to
// stand in for a script held up by its host.
class FastTick {
 public:
  static constexpr double kSeconds = 2048.0 / kTimerHz;
  // Runs on every tick with the tick's program time; false removes it.
  using Handler = bool (*)(double programTime);

  FastTick() = default;
  FastTick(const FastTick&) = delete;
  FastTick& operator=(const FastTick&) = delete;
  ~FastTick() { stop(); }

  void start(const ProgramClock& clock);
  void startManual(uint32_t ticksPerIdle = 1);
  // Removes the routine and ends the thread.
  void stop();

  // The first tick comes kSeconds after program time `from`.
  void install(Handler handler, double from);
  // No tick runs the routine once this returns. Not from within it.
  void remove();

  // For the script's waits on the music: until the next tick (or a little
  // while, when none is due); in manual mode one tick passes.
  void idle();
  void step();

 private:
  void run(const ProgramClock& clock);
  void tickLocked();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ticked_;  // the script waits here in idle()
  Handler handler_ = nullptr;
  double from_ = 0;
  uint64_t count_ = 0;       // ticks since the routine was installed
  uint64_t generation_ = 0;  // changes with every install and remove
  bool stopping_ = false;
  std::atomic<bool> manual_{false};
  uint32_t ticksPerIdle_ = 1;
  std::thread thread_;
};

}  // namespace zimbrook
