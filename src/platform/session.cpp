/*
 * Runs one session from the parsed options to the exit code. It settles where keys come from and
 * where the picture goes, opens the outputs, and starts the clock, the ticks and the input before
 * the script gets a thread of its own. The main thread stays in the chosen backend until the
 * script reports its end. Then everything is taken down in an order that detaches users before
 * closing what they use.
 */
#include "platform/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/headless/headless_backend.h"
#include "platform/window/sdl_audio.h"
#include "platform/window/window_backend.h"
#include "platform/machine.h"
#include "platform/wav_writer.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {

// Also the exit code when the window or an output file cannot be opened.
constexpr int kUsageError = 2;

// A pipe or a file; a terminal or /dev/null is the keyboard.
bool standardInputRedirected() {
  struct stat info {};
  // A standard input that cannot be examined, such as a closed one, counts as not redirected.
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
  // Writing to a closed pipe then fails with an error instead of killing the process before its
  // outputs are closed.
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
  // A desktop wins even when input is redirected; the window then runs with keys from the pipe or
  // file.
  if (display == DisplayChoice::Automatic) {
    if (WindowBackend::displayAvailable())
      display = DisplayChoice::Window;
    else if (m.inputRedirected)
      display = DisplayChoice::None;
    else
      return usageError(
          "there is no desktop to open a window on, and this build has no terminal display "
          "yet; give it keys on standard input, for example: printf 3 | zimbrook --display=none");
  }
  if (display == DisplayChoice::Terminal)
    return usageError("the terminal display is not built yet");
  if (display == DisplayChoice::None && !m.inputRedirected)
    return usageError(
        "--display=none reads its keys from standard input: give it a pipe or a file");
  const bool windowed = display == DisplayChoice::Window;
  // Headless, the console output has nowhere to go but standard output.
  m.outputRedirected = !windowed || !isatty(STDOUT_FILENO);

  std::string error;
  WindowBackend window;
  if (windowed && !window.open({options.windowScale, options.fullscreen}, &error))
    return usageError(error);
  m.recorder.setClock(&m.clock);
  if (!options.transcriptPath.empty() && !m.recorder.openTranscript(options.transcriptPath, &error))
    return usageError(error);
  if (!options.snapshotDir.empty() && !m.recorder.openSnapshots(options.snapshotDir, &error))
    return usageError(error);
  SpeakerFanOut listeners;
  WavWriter wav;
  if (!options.wavPath.empty()) {
    if (!wav.open(options.wavPath, &error)) return usageError(error);
    listeners.add(&wav);
  }

  // The returns for usage errors all lie above, so none of them leaves a script thread or a
  // started clock behind.
  installSignalHandlers();
  m.clock.start(options.timeScale, ProgramClock::localTimeOfDayNow());
  SdlAudio audio;
  if (windowed && !options.mute) {
    // The sound keeps program time, which runs at the speed of real time
    // only at scale 1.
    if (options.timeScale != 1.0)
      std::fprintf(stderr, "zimbrook: no sound at a --time-scale other than 1\n");
    else if (!audio.open(m.clock, &error))
      std::fprintf(stderr, "zimbrook: no sound (%s); playing on silently\n", error.c_str());
    else
      listeners.add(&audio);
  }
  if (!listeners.empty()) m.speaker.setListener(&listeners);
  m.tick.start(m.clock);
  m.fastTick.start(m.clock);
  if (m.inputRedirected) m.input.start(STDIN_FILENO);

  HeadlessBackend headless(options.snapshotEvery);
  int exitCode = 0;
  // The thread uses these locals by reference, so it must be joined before they go out of scope;
  // the join also makes exitCode readable here.
  std::thread script([&] {
    exitCode = runProgram();
    if (windowed)
      window.scriptEnded();
    else
      headless.scriptEnded();
  });
  if (windowed)
    window.run(m);
  else
    headless.run(m);
  script.join();

  m.fastTick.stop();
  // The speaker holds a pointer to the local listeners, so it lets go of them before the sound and
  // the WAV file are closed.
  m.speaker.setListener(nullptr);
  audio.close();
  // finishRun set endTime on the script thread, which has been joined.
  wav.close(m.endTime);
  m.tick.stop();
  m.input.stop();
  m.recorder.close();
  if (windowed) {
    window.close();
    SDL_Quit();
  }
  return exitCode;
}

}  // namespace zimbrook
