// What recording the run as a GIF costs: the writer thread's work for one
// changed frame (the scan-out, the comparison with the last picture, the
// coding and the write) for the changes a run makes, and the size of the
// GIF of a whole run of the real binary.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_screen.h"
#include "capture/gif_writer.h"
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

// A frame every 1/50 s of program time, each screen changed by `change`.
template <class Change>
void encodeChangedFrames(benchmark::State& s, bool text, Change change) {
  BenchFolder folder;
  GifEncoder encoder;
  std::string error;
  if (folder.path.empty() || !encoder.open((folder.path / "bench.gif").string(), &error))
    return s.SkipWithError(error.c_str());
  const auto video = std::make_unique<VideoMemory>();
  video->setMode(VideoMode::Ega640x350);
  if (text) fillWithText(*video, VideoMemory::kTextRows - 1);  // the rows lines are printed on
  const auto state = std::make_unique<VideoState>();
  int64_t centis = 0;
  video->copyStateFromWriter(*state);
  encoder.add(*state, centis);
  int n = 0;
  for (auto _ : s) {
    change(*video, ++n);
    video->updateStateFromWriter(*state);
    centis += GifEncoder::kFrameCentis;
    const auto start = Clock::now();
    encoder.add(*state, centis);
    s.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  s.counters["bytes/frame"] = static_cast<double>(encoder.bytes()) / static_cast<double>(n);
  encoder.finish(centis + GifEncoder::kFrameCentis);
}

void BM_FrameOfATextLine(benchmark::State& s) { encodeChangedFrames(s, true, printLine); }
BENCHMARK(BM_FrameOfATextLine)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

void BM_FrameOfACircle(benchmark::State& s) {
  encodeChangedFrames(s, false, [](VideoMemory& v, int n) { drawCircle(v, n, 300); });
}
BENCHMARK(BM_FrameOfACircle)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_FrameOfAFlash(benchmark::State& s) { encodeChangedFrames(s, true, flash); }
BENCHMARK(BM_FrameOfAFlash)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The whole script, keys typed ahead, recorded by the real binary at 5
// times speed: fast enough for a benchmark, slow enough that the writer
// takes every sample the program's own speed would give it.
uintmax_t wholeRunGifBytes() {
  BenchFolder folder;
  const fs::path gif = folder.path / "run.gif";
  const ScriptModel model = modelRun(ScriptChoices{});
  const ChildResult result = runChild(
      kBinary, {"--display=none", "--time-scale=5", "--gif=" + gif.string()}, model.keys, 300s);
  std::error_code ec;
  const uintmax_t size = fs::file_size(gif, ec);
  if (!result.exited || result.exitCode != 0 || ec) {
    std::fprintf(stderr, "bench_gif: the whole run did not record: %s %s\n",
                 result.describe().c_str(), result.err.c_str());
    return 0;
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  std::fflush(stdout);
  // A frame is due every 1/50 s of program time: the writer keeps up at
  // the program's own speed with room to spare.
  bool ok = meetsTargets(
      keeper, {
                  {"BM_FrameOfATextLine", "the writer's work for a frame of a line printed", 5e6},
                  {"BM_FrameOfACircle", "the writer's work for a frame of a circle drawn", 5e6},
                  {"BM_FrameOfAFlash", "the writer's work for a frame of a full-screen flash", 5e6},
              });
  // Filtered down to some of the frames, the whole run is left out too.
  if (keeper.nanos.size() == 3) {
    constexpr uintmax_t kMostBytes = uintmax_t{2} << 20;
    const uintmax_t bytes = wholeRunGifBytes();
    const bool met = bytes > 0 && bytes < kMostBytes;
    ok = ok && met;
    std::printf("the GIF of a whole run: %.0f KB (target under %.0f KB) %s\n", bytes / 1024.0,
                kMostBytes / 1024.0, met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
