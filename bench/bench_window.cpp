// The window's costs: presenting a frame (the scan-out through the palette,
// the texture upload and the scaled copy) at the display's refresh, the time
// from opening the window to its first frame, and the whole program's peak
// memory on a short run. Runs on SDL's offscreen video driver, so it needs
// no desktop; a real one presents faster on its graphics hardware.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/graphics_screen.h"
#include "host/sdl/window_host.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "support/process.h"
#include "time_keeper.h"

extern char** environ;

namespace {

using namespace zimbrook;

WindowHost* window = nullptr;

// Every frame different, as while the background flashes: the whole
// window is drawn each time.
void BM_PresentFrame(benchmark::State& s) {
  uint8_t colour = 0;
  for (auto _ : s) {
    run().machine.video.setPaletteRegister(0, colour ^= 1);
    window->present(run().machine);
  }
  run().machine.video.setPaletteRegister(0, 0);
}
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A still picture, as during most pauses.
void BM_PresentStillFrame(benchmark::State& s) {
  for (auto _ : s) window->present(run().machine);
}
BENCHMARK(BM_PresentStillFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The program's peak resident memory, in bytes, over a run up to the gate
// and out again.
long peakMemoryOfARun() {
  int input[2];
  if (pipe(input) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, input[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string binary = besideThisProgram(ZIMBROOK_BINARY);
  std::vector<std::string> arguments = {binary, "--display=window", "--time-scale=20"};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  if (spawned != 0) {
    close(input[1]);
    return -1;
  }
  const char keys[] = "x1";
  const bool written = write(input[1], keys, 2) == 2;
  close(input[1]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !written || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss * 1024L;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  benchmark::Initialize(&argc, argv);

  run().machine.video.setMode(VideoMode::Ega640x350);
  for (int r = 1; r <= 400; ++r)
    run().graphicsScreen.drawCircle(GraphicsScreen::Point{320, 175}, static_cast<float>(r), 15);

  const auto opening = std::chrono::steady_clock::now();
  WindowHost host;
  std::string error;
  if (!host.open({2, false}, &error)) {
    std::fprintf(stderr, "bench_window: %s\n", error.c_str());
    return 1;
  }
  host.present(run().machine);
  const double firstFrameMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count();
  window = &host;

  TimeKeeper recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::fflush(stdout);
  host.close();

  bool ok = true;
  auto report = [&](const char* what, double value, double limit, const char* unit) {
    const bool met = value >= 0 && value < limit;
    ok = ok && met;
    std::printf("%s: %.2f %s (target under %.0f %s) %s\n", what, value, unit, limit, unit,
                met ? "met" : "MISSED");
  };
  if (const auto found = recorder.nanos.find("BM_PresentFrame"); found != recorder.nanos.end())
    report("presenting a changed frame at 2x (1280x960)", found->second / 1e6, 1.0, "ms");
  report("opening the window to its first frame", firstFrameMs, 300, "ms");
  report("peak memory of a run", static_cast<double>(peakMemoryOfARun()) / (1 << 20), 64, "MB");
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
