#pragma once

#include <condition_variable>
#include <mutex>

#include "capture/recorder.h"
#include "host/host.h"

namespace zimbrook {

// No screen: the machine runs for tests, recordings and automation. The
// main thread only takes the periodic snapshots while the script runs.
class HeadlessHost final : public Host {
 public:
  // snapshotEvery: program seconds between snapshots, 0 for none.
  HeadlessHost(Recorder& recorder, double snapshotEvery)
      : recorder_(recorder), snapshotEvery_(snapshotEvery) {}

  bool showsConsole() const override { return false; }
  void start(Machine&, SpeakerFanOut&) override {}
  void run(Machine& machine) override;
  void scriptEnded() override;
  void close() override {}

 private:
  Recorder& recorder_;
  double snapshotEvery_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

}  // namespace zimbrook
