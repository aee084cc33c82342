#include "machine/wake_signal.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  if (sleepers_.load() != 0) syscall(SYS_futex, word(count_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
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
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    // Sleeps only while the count is still `seen`.
    syscall(SYS_futex, word(count_), FUTEX_WAIT_PRIVATE, seen, &timeout, nullptr, 0);
  }
  sleepers_.fetch_sub(1);
}

}  // namespace zimbrook
