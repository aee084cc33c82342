/*
 * Sleeps on the main thread until scriptEnded sets ended_ under the mutex, waking only for
 * snapshots due at multiples of the period.
 */
#include "host/headless/headless_host.h"

namespace zimbrook {

void HeadlessHost::run(Machine& machine) {
  std::unique_lock lock(mutex_);
  if (snapshotEvery_ <= 0) {
    changed_.wait(lock, [this] { return ended_; });
    return;
  }
  for (long n = 1;; ++n) {
    const auto due = machine.clock.realTimeAt(static_cast<double>(n) * snapshotEvery_);
    if (changed_.wait_until(lock, due, [this] { return ended_; })) return;
    // Unlocked so that scriptEnded need not wait for the snapshot.
    lock.unlock();
    recorder_.snapshotNow(machine.video);
    lock.lock();
    // A slow writer skips the snapshots it missed rather than piling them up.
    const double now = machine.clock.elapsed();
    // With period 2 and 7 seconds elapsed, n becomes 3 and the next is due at 8.
    if (now > static_cast<double>(n + 1) * snapshotEvery_)
      n = static_cast<long>(now / snapshotEvery_);
  }
}

void HeadlessHost::scriptEnded() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace zimbrook
