#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/machine.h"

namespace zimbrook {

// No screen: the machine runs for tests, recordings and automation. The
// main thread only takes the periodic snapshots while the script runs.
class HeadlessBackend {
 public:
  explicit HeadlessBackend(double snapshotEvery) : snapshotEvery_(snapshotEvery) {}

  // Returns when scriptEnded() has been called.
  void run(Machine& machine);
  void scriptEnded();

 private:
  double snapshotEvery_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace zimbrook
