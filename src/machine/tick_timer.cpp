/*
 * Keeps the clock tick on its own thread: start() launches the loop, which counts each tick before
 * running the hook and the signal, and stop() wakes and joins it.
 */
#include "machine/tick_timer.h"

namespace zimbrook {

void TickTimer::start(const ProgramClock& clock) {
  stopping_ = false;
  thread_ = std::thread([this, &clock] { run(clock); });
}

void TickTimer::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TickTimer::run(const ProgramClock& clock) {
  std::unique_lock lock(mutex_);
  for (uint64_t n = 1;; ++n) {
    if (wake_.wait_until(lock, clock.realTimeAt(static_cast<double>(n) * kTickSeconds),
                         [this] { return stopping_; }))
      return;
    ticks_.store(n, std::memory_order_relaxed);
    // mutex_ is held here, so the routine must not call stop().
    if (Hook routine = hook_.load(std::memory_order_acquire)) routine();
    if (signal_) signal_->raise();
  }
}

}  // namespace zimbrook
