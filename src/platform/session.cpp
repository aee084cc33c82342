#include "platform/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/headless/headless_backend.h"
#include "platform/machine.h"
#include "platform/wav_writer.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {

constexpr int kUsageError = 2;

// A pipe or a file; a terminal or /dev/null is the keyboard.
bool standardInputRedirected() {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

void onTerminationSignal(int) {
  // Ends the run through its normal end; a second signal kills at once.
  machine().requestQuit();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int usageError(const std::string& message) {
  std::fprintf(stderr, "zimbrook: %s\n", message.c_str());
  return kUsageError;
}

}  // namespace

int runSession(const Options& options) {
  Machine& m = machine();
  m.inputRedirected = standardInputRedirected();

  DisplayChoice display = options.display;
  if (display == DisplayChoice::Automatic) {
    if (!m.inputRedirected)
      return usageError(
          "this build has no interactive display yet; give it keys on standard input, "
          "for example: printf 3 | zimbrook --display=none");
    display = DisplayChoice::None;
  }
  if (display == DisplayChoice::Window) return usageError("the window display is not built yet");
  if (display == DisplayChoice::Terminal)
    return usageError("the terminal display is not built yet");
  if (!m.inputRedirected)
    return usageError(
        "--display=none reads its keys from standard input: give it a pipe or a file");
  // Headless, the console output has nowhere to go but standard output.
  m.outputRedirected = true;

  std::string error;
  m.recorder.setClock(&m.clock);
  if (!options.transcriptPath.empty() && !m.recorder.openTranscript(options.transcriptPath, &error))
    return usageError(error);
  if (!options.snapshotDir.empty() && !m.recorder.openSnapshots(options.snapshotDir, &error))
    return usageError(error);
  WavWriter wav;
  if (!options.wavPath.empty()) {
    if (!wav.open(options.wavPath, &error)) return usageError(error);
    m.speaker.setListener(&wav);
  }

  installSignalHandlers();
  m.clock.start(options.timeScale, ProgramClock::localTimeOfDayNow());
  m.tick.start(m.clock);
  m.fastTick.start(m.clock);
  if (m.inputRedirected) m.input.start(STDIN_FILENO);

  HeadlessBackend backend(options.snapshotEvery);
  int exitCode = 0;
  std::thread script([&] {
    exitCode = runProgram();
    backend.scriptEnded();
  });
  backend.run(m);
  script.join();

  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  wav.close(m.endTime);
  m.tick.stop();
  m.input.stop();
  m.recorder.close();
  return exitCode;
}

}  // namespace zimbrook
