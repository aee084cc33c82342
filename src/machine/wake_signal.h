#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zimbrook {

// Sleeping on a 32-bit atomic until another thread changes it and says so:
// a futex natively; on the web, workers wait on shared memory the same way,
// and the page's thread may wait on it with Atomics.waitAsync.
// Wakes every thread sleeping on `word`.
void wakeAllOn(const std::atomic<uint32_t>& word);
// Sleeps while `word` is still `seen`, for at most `ns`; it may return
// early for no reason.
void sleepWhileIs(const std::atomic<uint32_t>& word, uint32_t seen, int64_t ns);

// Counts the things that happen beside the script which it could see: a
// key or a break, a byte of redirected input or its end, a clock tick, a
// quit request. A script loop that only waits reads the count, looks for
// what it waits for, and sleeps until the count moves on; whatever moves it
// wakes the sleeper at once.
class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  uint32_t count() const { return count_.load(); }

  // From any thread, a signal handler included (a futex wake is safe there).
  void raise();

  // Until the count is no longer `seen`, or until `deadline`. It spins a
  // few microseconds first, so keys typed ahead are not slowed by a sleep.
  void waitUntil(uint32_t seen, Clock::time_point deadline) const;

 private:
  std::atomic<uint32_t> count_{0};
  mutable std::atomic<uint32_t> sleepers_{0};
};

}  // namespace zimbrook
