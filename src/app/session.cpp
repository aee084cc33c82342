#include "app/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/recorder.h"
#include "capture/wav_writer.h"
#include "host/headless/headless_host.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "script/run_script.h"
#ifdef ZIMBROOK_WITH_WINDOW
#include "host/sdl/window_host.h"
#endif

namespace zimbrook {

namespace {

// A pipe or a file; a terminal or /dev/null is the keyboard.
bool standardInputRedirected() {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

void onTerminationSignal(int) {
  // Ends the run through its normal end; a second signal kills at once.
  run().machine.requestQuit();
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

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "zimbrook: %s\n", message.c_str());
  return status;
}

bool desktopAvailable() {
#ifdef ZIMBROOK_WITH_WINDOW
  return WindowHost::displayAvailable();
#else
  return false;
#endif
}

// The display the options ask for, or the one that suits where the
// program was started; nothing, with `error` set, when there is none.
std::optional<DisplayChoice> chooseDisplay(DisplayChoice asked, bool inputRedirected,
                                           std::string* error) {
  DisplayChoice display = asked;
  if (display == DisplayChoice::Automatic) {
    if (desktopAvailable())
      display = DisplayChoice::Window;
    else if (inputRedirected)
      display = DisplayChoice::None;
    else {
      *error =
          "there is no desktop to open a window on, and this build has no terminal display "
          "yet; give it keys on standard input, for example: printf 3 | zimbrook --display=none";
      return std::nullopt;
    }
  }
  if (display == DisplayChoice::Terminal) {
    *error = "the terminal display is not built yet";
    return std::nullopt;
  }
  if (display == DisplayChoice::None && !inputRedirected) {
    *error = "--display=none reads its keys from standard input: give it a pipe or a file";
    return std::nullopt;
  }
  return display;
}

// The host for the display; nothing, with `error` set, when it cannot open.
std::unique_ptr<Host> openHost(DisplayChoice display, const Options& options, Recorder& recorder,
                               std::string* error) {
  if (display == DisplayChoice::None)
    return std::make_unique<HeadlessHost>(recorder, options.snapshotEvery);
#ifdef ZIMBROOK_WITH_WINDOW
  auto window = std::make_unique<WindowHost>();
  if (!window->open({options.windowScale, options.fullscreen, options.mute, options.timeScale},
                    error))
    return nullptr;
  return window;
#else
  *error = "cannot open a window: this build of Zimbrook has no window display";
  return nullptr;
#endif
}

}  // namespace

int runSession(const Options& options) {
  startFreshRun();
  Machine& m = run().machine;
  m.inputRedirected = standardInputRedirected();

  std::string error;
  const std::optional<DisplayChoice> display =
      chooseDisplay(options.display, m.inputRedirected, &error);
  if (!display) return fail(kExitUsage, error);

  Recorder recorder(Recorder::TranscriptWrites::OnWriterThread);
  std::unique_ptr<Host> host = openHost(*display, options, recorder, &error);
  if (!host) return fail(kExitCannotStart, error);
  // Only a host that shows the console gets the error reports.
  m.outputRedirected = !host->showsConsole() || !isatty(STDOUT_FILENO);

  recorder.setClock(&m.clock);
  if (!options.transcriptPath.empty() && !recorder.openTranscript(options.transcriptPath, &error))
    return fail(kExitCannotStart, error);
  if (!options.snapshotDir.empty() && !recorder.openSnapshots(options.snapshotDir, &error))
    return fail(kExitCannotStart, error);
  m.recording = &recorder;
  SpeakerFanOut listeners;
  WavWriter wav;
  if (!options.wavPath.empty()) {
    if (!wav.open(options.wavPath, &error)) return fail(kExitCannotStart, error);
    listeners.add(&wav);
  }

  installSignalHandlers();
  m.clock.start(options.timeScale, ProgramClock::localTimeOfDayNow());
  host->start(m, listeners);
  if (!listeners.empty()) m.speaker.setListener(&listeners);
  m.tick.start(m.clock);
  m.fastTick.start(m.clock);
  if (m.inputRedirected) m.input.start(STDIN_FILENO);

  int exitCode = 0;
  std::thread script([&] {
    exitCode = runProgram(runScript);
    host->scriptEnded();
  });
  host->run(m);
  script.join();

  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  host->close();
  wav.close(m.endTime);
  m.tick.stop();
  m.input.stop();
  m.recording = &notRecording;
  recorder.close();
  return exitCode;
}

}  // namespace zimbrook
