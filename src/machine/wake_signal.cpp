#include "machine/wake_signal.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten/threading.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <ctime>

namespace zimbrook {

namespace {

// Long enough for a key that is already on its way, short next to a tick.
constexpr auto kSpin = std::chrono::microseconds(20);

uint32_t* word(const std::atomic<uint32_t>& count) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&count));
}

// Wakes every sleeper on the count; sleeps while it is still `seen`, for
// at most `ns`. On the web, workers wait on shared memory the same way.
void wakeAll(uint32_t* address) {
#if defined(__EMSCRIPTEN__)
  emscripten_futex_wake(address, INT_MAX);
#else
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
#endif
}

void sleepWhile(uint32_t* address, uint32_t seen, int64_t ns) {
#if defined(__EMSCRIPTEN__)
  emscripten_futex_wait(address, seen, static_cast<double>(ns) / 1e6);
#else
  const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  syscall(SYS_futex, address, FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
#endif
}

}  // namespace

void wakeAllOn(const std::atomic<uint32_t>& w) { wakeAll(word(w)); }

void sleepWhileIs(const std::atomic<uint32_t>& w, uint32_t seen, int64_t ns) {
  sleepWhile(word(w), seen, ns);
}

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void WakeSignal::raise() {
  count_.fetch_add(1);
  // A sleeper counts itself in before it looks at the count for the last
  // time, so either it sees the new count or it is woken here.
  if (sleepers_.load() != 0) wakeAll(word(count_));
}

void WakeSignal::waitUntil(uint32_t seen, Clock::time_point deadline) const {
  const auto spinEnd = std::min(deadline, Clock::now() + kSpin);
  while (count_.load(std::memory_order_relaxed) == seen) {
    if (Clock::now() >= spinEnd) break;
    relax();
  }
  sleepers_.fetch_add(1);
  while (count_.load() == seen) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    sleepWhile(word(count_), seen, ns);
  }
  sleepers_.fetch_sub(1);
}

}  // namespace zimbrook
