// What recording snapshots costs: the script's share, paid on its own
// thread as it takes a key, and how many snapshots a second the writer
// thread scans out, encodes and writes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_screen.h"
#include "capture/recorder.h"
#include "machine/video_memory.h"
#include "time_keeper.h"

namespace {

using namespace zimbrook;
using Clock = std::chrono::steady_clock;

// Snapshots per measurement of the writer.
constexpr int kWriterBatch = 200;

VideoMemory& video() {
  static const auto memory = std::make_unique<VideoMemory>();
  return *memory;
}

// The 640x350 screen as the script leaves it: text on every row.
void prepareScreen() { fillWithText(video(), VideoMemory::kTextRows); }

// One more character typed on the bottom row, as a typed line echoes it.
void typeOn(int n) {
  drawGlyph(video(), VideoMemory::kTextRows - 1, n % VideoMemory::kTextColumns,
            static_cast<uint8_t>('A' + n % 26), static_cast<uint8_t>(1 + n % 15));
}

bool openIn(Recorder& recorder, const BenchFolder& folder) {
  std::string error;
  if (!folder.path.empty() && recorder.openSnapshots(folder.path.string(), &error)) return true;
  std::fprintf(stderr, "cannot record snapshots: %s\n", error.c_str());
  return false;
}

// A line printed at the bottom: every row moves up.
void scroll() {
  video().movePixelRows(kGlyphHeight, 0, VideoMemory::kHeight - kGlyphHeight);
  video().fillPixelRows(VideoMemory::kHeight - kGlyphHeight, VideoMemory::kHeight, 0);
}

// The script's share of a snapshot of a changed screen, a key at a time;
// the writer catches up after every `burst` keys, and then the screen
// scrolls, so the states it gives back show an older screen.
void snapshotsOfChangedScreens(benchmark::State& s, int burst) {
  BenchFolder folder;
  Recorder recorder;
  if (!openIn(recorder, folder)) return s.SkipWithError("no snapshot folder");
  int n = 0;
  for (auto _ : s) {
    typeOn(++n);
    const auto start = Clock::now();
    recorder.keyTaken(video());
    s.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (n % burst != 0) continue;
    recorder.drain();
    if (burst > 1) scroll();
  }
  recorder.close();
}

// A key after the writer caught up, as a player types: the last state is
// brought up to date in place.
void BM_SnapshotAfterTheWriterCaughtUp(benchmark::State& s) { snapshotsOfChangedScreens(s, 1); }
BENCHMARK(BM_SnapshotAfterTheWriterCaughtUp)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// Keys typed ahead, faster than the writer: each takes a whole copy.
void BM_SnapshotInABurstOfKeys(benchmark::State& s) { snapshotsOfChangedScreens(s, 20); }
BENCHMARK(BM_SnapshotInABurstOfKeys)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// A key that finds the screen as it was: no snapshot, only the comparison.
void BM_KeyOnUnchangedScreen(benchmark::State& s) {
  BenchFolder folder;
  Recorder recorder;
  if (!openIn(recorder, folder)) return s.SkipWithError("no snapshot folder");
  typeOn(0);
  recorder.keyTaken(video());
  for (auto _ : s) recorder.keyTaken(video());
  recorder.close();
}
BENCHMARK(BM_KeyOnUnchangedScreen)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The writer's pace: a batch of changed screens queued at once, until the
// last is in its file.
void BM_WriterBatch(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    BenchFolder folder;
    Recorder recorder;
    if (!openIn(recorder, folder)) return s.SkipWithError("no snapshot folder");
    s.ResumeTiming();
    for (int i = 0; i < kWriterBatch; ++i) {
      typeOn(i);
      recorder.keyTaken(video());
    }
    recorder.close();
  }
  s.SetItemsProcessed(s.iterations() * kWriterBatch);
}
BENCHMARK(BM_WriterBatch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  prepareScreen();
  TimeKeeper recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::fflush(stdout);
  bool ok = true;

  ok = meetsTargets(
      recorder,
      {
          {"BM_SnapshotAfterTheWriterCaughtUp",
           "the script's share of a snapshot of a changed 640x350 screen, the writer caught up",
           50e3},
          {"BM_SnapshotInABurstOfKeys",
           "the script's share of a snapshot of a changed 640x350 screen, in a burst of keys",
           50e3},
          {"BM_KeyOnUnchangedScreen", "the script's share of a key on an unchanged 640x350 screen",
           50e3},
      });
  constexpr double kLeastPerSecond = 20;
  if (const auto found = recorder.nanos.find("BM_WriterBatch"); found != recorder.nanos.end()) {
    const double perSecond = kWriterBatch / (found->second / 1e9);
    const bool met = perSecond >= kLeastPerSecond;
    ok = ok && met;
    std::printf("snapshots the writer scans out, encodes and writes: %.0f a second (target at "
                "least %.0f) %s\n",
                perSecond, kLeastPerSecond, met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
