// What recording the run as a video costs: the script's share of each
// screen it holds (a copy of what changed, handed over), and for the whole
// script recorded by the real binary at 20 times speed, how much longer
// the run takes to its exit with the file complete, the size of the .mp4
// and the most memory the process held.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_screen.h"
#include "capture/video_encoder.h"
#include "capture/video_writer.h"
#include "machine/program_clock.h"
#include "machine/video_memory.h"
#include "support/process.h"
#include "support/script_model.h"
#include "time_keeper.h"

namespace {

using namespace zimbrook;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kBinary = besideThisProgram(ZIMBROOK_BINARY);

// The script's share of a screen it holds after drawing `change`, with the
// video being chosen and encoded beside it as in a run.
template <class Change>
void handOverChangedScreens(benchmark::State& s, bool text, Change change) {
  BenchFolder folder;
  VideoWriter writer([](std::string*) -> std::unique_ptr<VideoCodecs> {
    return std::make_unique<VideoEncoder>();
  });
  std::string error;
  if (folder.path.empty() ||
      !writer.open((folder.path / "bench.mp4").string(), VideoKind::Mp4, &error))
    return s.SkipWithError(error.c_str());
  const auto video = std::make_unique<VideoMemory>();
  video->setMode(VideoMode::Ega640x350);
  if (text) fillWithText(*video, VideoMemory::kTextRows - 1);
  ProgramClock clock;
  clock.start(1.0, 0.0);
  writer.start(clock, *video);
  int n = 0;
  for (auto _ : s) {
    change(*video, ++n);
    const auto start = Clock::now();
    writer.screenShown(*video);
    s.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // As the script draws the next: the circles come every 5 ms.
    std::this_thread::sleep_for(1ms);
  }
  writer.close(clock.elapsed());
}

void BM_HoldingALinePrinted(benchmark::State& s) { handOverChangedScreens(s, true, printLine); }
BENCHMARK(BM_HoldingALinePrinted)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_HoldingACircleDrawn(benchmark::State& s) {
  handOverChangedScreens(s, false, [](VideoMemory& v, int n) { drawCircle(v, n, 400); });
}
BENCHMARK(BM_HoldingACircleDrawn)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_HoldingAFlash(benchmark::State& s) { handOverChangedScreens(s, true, flash); }
BENCHMARK(BM_HoldingAFlash)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The whole script, keys typed ahead, at 20 times speed: once recording
// nothing, once recording the .mp4, each to the program's exit.
struct WholeRun {
  bool ok = false;
  double plainSeconds = 0, videoSeconds = 0;
  uintmax_t bytes = 0;
  long peakKib = 0;
};

WholeRun wholeRun() {
  BenchFolder folder;
  const fs::path mp4 = folder.path / "run.mp4";
  const ScriptModel model = modelRun(ScriptChoices{});
  WholeRun run;
  auto started = Clock::now();
  const ChildResult plain =
      runChild(kBinary, {"--display=none", "--time-scale=20"}, model.keys, 300s);
  run.plainSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  started = Clock::now();
  const ChildResult video = runChild(
      kBinary, {"--display=none", "--time-scale=20", "--video=" + mp4.string()}, model.keys, 300s);
  run.videoSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::error_code ec;
  run.bytes = fs::file_size(mp4, ec);
  run.peakKib = video.peakMemoryKib;
  run.ok = plain.exited && plain.exitCode == 0 && video.exited && video.exitCode == 0 && !ec;
  if (!run.ok)
    std::fprintf(stderr, "bench_video: the whole run did not record: %s / %s\n",
                 plain.describe().c_str(), video.describe().c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  std::fflush(stdout);
  bool ok = meetsTargets(
      keeper, {
                  {"BM_HoldingALinePrinted", "the script's share of holding a line printed", 50e3},
                  {"BM_HoldingACircleDrawn", "the script's share of holding a circle drawn", 50e3},
                  {"BM_HoldingAFlash", "the script's share of holding a flash", 50e3},
              });
  // Filtered down to some of the hand-overs, the whole run is left out too.
  if (keeper.nanos.size() == 3) {
    const WholeRun run = wholeRun();
    constexpr double kMostRatio = 1.5;
    constexpr uintmax_t kMostBytes = uintmax_t{8} << 20;
    constexpr long kMostKib = 120 << 10;
    const double ratio = run.videoSeconds / run.plainSeconds;
    const bool timely = run.ok && ratio < kMostRatio;
    const bool small = run.ok && run.bytes < kMostBytes;
    const bool lean = run.ok && run.peakKib < kMostKib;
    ok = ok && timely && small && lean;
    std::printf("the whole run at 20 times speed with --video to its exit: %.1f s against %.1f s "
                "recording nothing, %.2f times (target under %.1f) %s\n",
                run.videoSeconds, run.plainSeconds, ratio, kMostRatio, timely ? "met" : "MISSED");
    std::printf("the .mp4 of the whole run: %.2f MB (target under %.0f MB) %s\n",
                double(run.bytes) / (1 << 20), double(kMostBytes) / (1 << 20),
                small ? "met" : "MISSED");
    std::printf("the most memory the process held: %.0f MB (target under %ld MB) %s\n",
                double(run.peakKib) / 1024, kMostKib / 1024, lean ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
