#include "runtime/run.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace zimbrook {

void renewRun() {
  // The same type at the same place: every name for the old run names the
  // new one.
  std::destroy_at(&theRun);
  std::construct_at(&theRun);
}

void idleSince(uint32_t seen, WakeSignal::Clock::time_point lookAgain) {
  Machine& m = theRun.machine;
  // A safety net only: everything the script waits for raises the signal.
  constexpr auto kLongest = std::chrono::milliseconds(100);
  m.recording->holding(m.video);
  m.recording->waiting();
  m.wake.waitUntil(seen, std::min(lookAgain, WakeSignal::Clock::now() + kLongest));
}

}  // namespace zimbrook
