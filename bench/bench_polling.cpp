// The counting loops measure the machine: a pass must do exactly the work
// the run-time allows, no more (the calibrated delays would be slower than
// the calibration says) and no less (a pass made cheaper than one atomic
// exchange per poll lets the 32-bit count pass 2^31 within the measured
// second on a fast desktop). This compares the real pass with a reference
// pass doing just that work, and times calibrated delays against the
// milliseconds the calibrated rate promises.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "runtime/conversions.h"
#include "runtime/run.h"
#include "script/pauses.h"
#include "script/program_state.h"
#include "time_keeper.h"

namespace {

using namespace zimbrook;
using Clock = std::chrono::steady_clock;

// The allowed work: one exchange and one test per poll, an in-memory
// increment per pass.
std::atomic<bool> referenceSignal{false};
int referenceDue = 0;
volatile int32_t referenceCount = 0;

inline void referencePoll() {
  if (referenceSignal.exchange(false, std::memory_order_acquire)) [[unlikely]]
    benchmark::DoNotOptimize(referenceDue);
  if (referenceDue != 0) [[unlikely]]
    benchmark::DoNotOptimize(referenceDue);
}

void BM_ReferencePass(benchmark::State& s) {
  for (auto _ : s) {
    referencePoll();
    referenceCount = wrapAdd(referenceCount, 1);
    referencePoll();
  }
}
BENCHMARK(BM_ReferencePass)->MinTime(0.5);

// One pass of the calibration's counting loop.
inline void countingPass() {
  pollEvents();
  state.x = wrapAdd(state.x, 1);
  pollEvents();
}

void BM_CountingPass(benchmark::State& s) {
  for (auto _ : s) countingPass();
}
BENCHMARK(BM_CountingPass)->MinTime(0.5);

// One pass of the wait that counts until a key comes, with no key coming:
// a third poll and a look at the keyboard beside the counting pass.
void BM_KeyPollingPass(benchmark::State& s) {
  std::string key;
  for (auto _ : s) {
    pollEvents();
    state.x = wrapAdd(state.x, 1);
    pollEvents();
    pollKeyInto(key);
    pollEvents();
  }
}
BENCHMARK(BM_KeyPollingPass)->MinTime(0.5);

// Counting passes per millisecond, measured the way the calibration
// counts: passes of the real loop over a stretch of time.
double passesPerMillisecond(std::chrono::milliseconds stretch) {
  const auto start = Clock::now();
  int64_t passes = 0;
  while (Clock::now() - start < stretch) {
    for (int i = 0; i < 10000; ++i) countingPass();
    passes += 10000;
  }
  return passes / std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A delay of n against n milliseconds at a rate measured just before it,
// so both see the processor in the same state; the median of several.
double delayRatio(int32_t n) {
  std::vector<double> ratios;
  for (int trial = 0; trial < 7; ++trial) {
    state.milli = static_cast<int32_t>(
        passesPerMillisecond(std::chrono::milliseconds(std::max(50, 2 * n))) + 0.5);
    const auto start = Clock::now();
    calibratedDelay(n);
    ratios.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / n);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeKeeper recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::fflush(stdout);
  bool ok = true;

  const double reference = recorder.nanos["BM_ReferencePass"];
  const double counting = recorder.nanos["BM_CountingPass"];
  if (reference > 0 && counting > 0) {
    const double ratio = counting / reference;
    const bool met = within(ratio, 0.8, 1.25);
    ok = ok && met;
    std::printf("counting pass / reference pass: %.3f (target 0.80 to 1.25) %s\n", ratio,
                met ? "met" : "MISSED");
    std::printf("counting passes per second: %.0f\n", 1e9 / counting);
  }
  // The noise wait counts these passes against a count the calibration
  // made of counting passes: the dearer the pass, the longer the wait.
  const double keyPolling = recorder.nanos["BM_KeyPollingPass"];
  if (counting > 0 && keyPolling > 0) {
    const double ratio = keyPolling / counting;
    const bool met = ratio < 1.6;
    ok = ok && met;
    std::printf("key-polling pass / counting pass: %.3f (target < 1.60) %s\n", ratio,
                met ? "met" : "MISSED");
  }

  for (int32_t n : {1, 10, 60}) {
    const double ratio = delayRatio(n);
    const bool met = within(ratio, 0.95, 1.05);
    ok = ok && met;
    std::printf("calibratedDelay %2d lasts %.3f of %d ms at the calibrated rate (target 1.00 +/- "
                "0.05) %s\n",
                n, ratio, n, met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
