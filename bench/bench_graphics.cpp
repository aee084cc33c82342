// The display's two hot paths: a host scans a whole frame out many
// times a second while the script draws, and the script's growing circles
// draw up to radius 400, mostly off the screen.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "graphics/graphics_screen.h"
#include "machine/machine.h"
#include "machine/video_memory.h"
#include "runtime/run.h"
#include "time_keeper.h"

namespace {

using namespace zimbrook;

constexpr GraphicsScreen::Point kMiddle{320, 175};

void BM_DrawCircle400(benchmark::State& s) {
  for (auto _ : s) run().graphicsScreen.drawCircle(kMiddle, 400.0f);
}
BENCHMARK(BM_DrawCircle400)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Wholly on the screen: no point needs the clipping test.
void BM_DrawCircle170(benchmark::State& s) {
  for (auto _ : s) run().graphicsScreen.drawCircle(kMiddle, 170.0f);
}
BENCHMARK(BM_DrawCircle170)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_ScanOutGraphics(benchmark::State& s) {
  std::vector<uint32_t> frame(VideoMemory::kWidth * VideoMemory::kHeight);
  for (auto _ : s) {
    scanOut(run().machine.video, frame);
    benchmark::DoNotOptimize(frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ScanOutGraphics)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// The screen as the script leaves it after its growing circles, with the
// background flashed to a colour of its own.
void prepareScreen() {
  run().machine.video.setMode(VideoMode::Ega640x350);
  run().graphicsScreen = GraphicsScreen{};
  for (int r = 1; r <= 400; ++r)
    run().graphicsScreen.drawCircle(kMiddle, static_cast<float>(r), 15);
  run().graphicsScreen.setColour(7, 6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  prepareScreen();
  TimeKeeper recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::fflush(stdout);
  bool ok = true;

  ok =
      meetsTargets(recorder, {
                                 {"BM_ScanOutGraphics", "scanOut of a 640x350 graphics frame", 1e6},
                                 {"BM_DrawCircle400", "drawCircle radius 400 in the middle", 1e6},
                                 {"BM_DrawCircle170", "drawCircle radius 170 in the middle", 1e6},
                             });
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
