/*
 * Calls one handler at fixed steps of program time, from a thread that sleeps until each deadline
 * or, in manual mode, from idle() and step(). install() wakes the thread, and each tick made in
 * run() wakes idle(). mutex_ guards the shared state, and a changed generation_ tells a sleeper
 * that its deadline is void.
 */
#include "machine/fast_tick.h"

#include <chrono>

namespace zimbrook {

void FastTick::start(const ProgramClock& clock) {
  stop();
  std::lock_guard lock(mutex_);
  manual_.store(false);
  stopping_ = false;
  thread_ = std::thread([this, &clock] { run(clock); });
}

void FastTick::startManual(uint32_t ticksPerIdle) {
  stop();
  std::lock_guard lock(mutex_);
  ticksPerIdle_ = ticksPerIdle;
  manual_.store(true);
}

void FastTick::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    handler_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  ticked_.notify_all();
  // Joined with the lock released, since run() must retake mutex_ to see stopping_ and leave.
  if (thread_.joinable()) thread_.join();
}

void FastTick::install(Handler handler, double from) {
  {
    std::lock_guard lock(mutex_);
    handler_ = handler;
    from_ = from;
    count_ = 0;
    ++generation_;
  }
  wake_.notify_all();
}

void FastTick::remove() {
  {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
}

// Needs mutex_ held and handler_ set. The handler runs under that lock, so it ends itself by
// returning false, not through remove().
void FastTick::tickLocked() {
  ++count_;
  if (!handler_(from_ + static_cast<double>(count_) * kSeconds)) handler_ = nullptr;
}

void FastTick::step() {
  std::lock_guard lock(mutex_);
  if (handler_) tickLocked();
}

void FastTick::idle() {
  std::unique_lock lock(mutex_);
  if (manual_.load(std::memory_order_relaxed)) {
    for (uint32_t i = 0; i < ticksPerIdle_ && handler_; ++i) tickLocked();
    return;
  }
  // Nothing the music waits for changes between ticks. Without a routine
  // no tick comes, and the caller is about to start one.
  if (!handler_) return;
  const uint64_t count = count_, generation = generation_;
  ticked_.wait_for(lock, std::chrono::milliseconds(5),
                   [&] { return stopping_ || generation_ != generation || count_ != count; });
}

void FastTick::run(const ProgramClock& clock) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!handler_) {
      wake_.wait(lock, [this] { return stopping_ || handler_; });
      continue;
    }
    const uint64_t generation = generation_;
    // Counted from from_, not from the last wake-up, so lateness never adds up: tick 3 is due
    // about 5.15 ms after from_. A deadline already past ends the wait at once.
    const double due = from_ + static_cast<double>(count_ + 1) * kSeconds;
    if (wake_.wait_until(lock, clock.realTimeAt(due),
                         [&] { return stopping_ || generation_ != generation; }))
      continue;
    tickLocked();
    ticked_.notify_all();
  }
}

}  // namespace zimbrook
