#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "machine/program_clock.h"
#include "machine/wake_signal.h"

namespace zimbrook {

// The periodic clock tick: 1193182/65536 times a program second, at
// absolute deadlines so it never drifts. A late thread catches up by
// running the missed ticks at once, so the count of ticks always matches
// program time. A routine can be hooked onto the tick and removed again.
class TickTimer {
 public:
  using Hook = void (*)();

  // `wake`, if given, is raised by every tick: the time of day moves on.
  explicit TickTimer(WakeSignal* wake = nullptr) : signal_(wake) {}
  TickTimer(const TickTimer&) = delete;
  TickTimer& operator=(const TickTimer&) = delete;
  ~TickTimer() { stop(); }

  void start(const ProgramClock& clock);
  void stop();

  void installHook(Hook routine) { hook_.store(routine, std::memory_order_release); }
  void removeHook() { hook_.store(nullptr, std::memory_order_release); }
  Hook hook() const { return hook_.load(std::memory_order_acquire); }

  uint64_t ticks() const { return ticks_.load(std::memory_order_relaxed); }

 private:
  void run(const ProgramClock& clock);

  WakeSignal* signal_;
  std::atomic<Hook> hook_{nullptr};
  std::atomic<uint64_t> ticks_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zimbrook
