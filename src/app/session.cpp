#include "app/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/play_script.h"
#include "capture/gif_writer.h"
#include "capture/recorder.h"
#include "capture/wav_writer.h"
#include "host/headless/headless_host.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_mode.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "script/run_script.h"
#ifdef ZIMBROOK_WITH_WINDOW
#include "host/sdl/sdl_audio.h"
#include "host/sdl/window_host.h"
#endif
#ifdef ZIMBROOK_WITH_VIDEO
#include "capture/video_writer.h"
#endif

namespace zimbrook {

namespace {

// A pipe or a file; a terminal or /dev/null is the keyboard.
bool standardInputRedirected() {
  struct stat info {};
  if (fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode) || S_ISSOCK(info.st_mode);
}

// Only a file or a pipe is somewhere a user reads what the program wrote.
// Started from a desktop's menu, standard output is /dev/null or a socket
// of the desktop's log; the window is the console then.
bool standardOutputRedirected() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode);
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> terminationAsked{false};
// Once the run has ended, while the outputs are finished (a video can take
// a while after a run at a high time scale).
std::atomic<bool> finishingOutputs{false};
std::atomic<bool> cutShortAsked{false};

void onTerminationSignal(int signal) {
  // The first ends the run through its normal end; once it has ended, the
  // first cuts the finishing of the outputs short, each still whole. A
  // second ends the process at once, the terminal given back first.
  if (finishingOutputs.load()) {
    if (!cutShortAsked.exchange(true)) return;
  } else if (!terminationAsked.exchange(true)) {
    run().machine.requestQuit();
    return;
  }
  giveBackTerminalFromSignal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : kTerminationSignals) sigaction(signal, &action, nullptr);
  // A pipe nobody reads and a file size limit fail the write that meets
  // them, which says so, instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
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
    else if (TerminalHost::terminalAvailable())
      display = DisplayChoice::Terminal;
    else if (inputRedirected)
      display = DisplayChoice::None;
    else {
      *error = "there is no desktop to open a window on and no terminal on both standard input and "
               "output; give it keys on standard input, for example: printf 3 | zimbrook "
               "--display=none";
      return std::nullopt;
    }
  }
  if (display == DisplayChoice::None && !inputRedirected) {
    *error = "--display=none reads its keys from standard input: give it a pipe or a file";
    return std::nullopt;
  }
  return display;
}

// The host for the display; nothing, with `error` set, when it cannot open.
// `finish` completes the outputs and gives the exit status, for a host that
// has to end the process itself.
std::unique_ptr<Host> openHost(DisplayChoice display, const Options& options, Recorder& recorder,
                               SoundDevice* sound, const std::function<int()>& finish,
                               std::string* error) {
  if (display == DisplayChoice::None)
    return std::make_unique<HeadlessHost>(recorder, options.snapshotEvery);
  if (display == DisplayChoice::Terminal) {
    auto terminal = std::make_unique<TerminalHost>();
    const bool overSsh = std::getenv("SSH_CONNECTION") || std::getenv("SSH_TTY");
    const GraphicsChoice graphics = [&] {
      switch (options.terminalGraphics) {
        case TerminalGraphicsOption::Cells: return GraphicsChoice::Cells;
        case TerminalGraphicsOption::Sixel: return GraphicsChoice::Sixel;
        case TerminalGraphicsOption::Kitty: return GraphicsChoice::Kitty;
        case TerminalGraphicsOption::Automatic: break;
      }
      return GraphicsChoice::Automatic;
    }();
    if (!terminal->open({.mute = options.mute,
                         .timeScale = options.timeScale,
                         .sound = sound,
                         .overSsh = overSsh && !options.sound,
                         .graphics = graphics,
                         .recorder = &recorder,
                         .snapshotEvery = options.snapshotEvery},
                        error))
      return nullptr;
    return terminal;
  }
#ifdef ZIMBROOK_WITH_WINDOW
  auto window = std::make_unique<WindowHost>();
  if (!window->open({.scale = options.windowScale,
                     .fullscreen = options.fullscreen,
                     .mute = options.mute,
                     .timeScale = options.timeScale,
                     .afterDesktopLost = finish,
                     .screenshotDir = options.screenshotDir,
                     .look = options.monitorLook ? Look::Monitor : Look::Sharp},
                    error))
    return nullptr;
  return window;
#else
  (void)finish;
  *error = "cannot open a window: this build of Zimbrook has no window display";
  return nullptr;
#endif
}

// The recorder's reports, and the GIF and the video from the clock's start
// to the run's last picture.
class Recordings final : public RunRecording {
 public:
  Recordings(Recorder& recorder, GifWriter& gif) : recorder_(recorder), gif_(gif) {}
#ifdef ZIMBROOK_WITH_VIDEO
  void addVideo(VideoWriter& video) { video_ = &video; }
#endif
  void clockStarted(const ProgramClock& clock, const VideoMemory& video) override {
    if (gif_.isOpen()) gif_.start(clock, video);
#ifdef ZIMBROOK_WITH_VIDEO
    if (video_) video_->start(clock, video);
#endif
  }
  void rowLeft(std::string_view row) override { recorder_.rowLeft(row); }
  void screenCleared() override { recorder_.screenCleared(); }
  void holding([[maybe_unused]] const VideoMemory& video) override {
#ifdef ZIMBROOK_WITH_VIDEO
    if (video_) video_->screenShown(video);
#endif
  }
  void keyTaken(const VideoMemory& video) override {
    recorder_.keyTaken(video);
#ifdef ZIMBROOK_WITH_VIDEO
    if (video_) video_->screenShown(video);
#endif
  }
  void finalSnapshot(const VideoMemory& video) override {
    recorder_.finalSnapshot(video);
    gif_.finalPicture(video);
#ifdef ZIMBROOK_WITH_VIDEO
    if (video_) video_->finalPicture(video);
#endif
  }

 private:
  Recorder& recorder_;
  GifWriter& gif_;
#ifdef ZIMBROOK_WITH_VIDEO
  VideoWriter* video_ = nullptr;
#endif
};

// Where the time of day starts: now, or for a test the time that
// ZIMBROOK_TIME_OF_DAY gives as HH:MM:SS or HH:MM:SS.ss (to see a run pass
// midnight).
std::optional<double> startTimeOfDay(std::string* error) {
  const char* given = std::getenv("ZIMBROOK_TIME_OF_DAY");
  if (!given) return ProgramClock::localTimeOfDayNow();
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  char end = 0;
  if (std::sscanf(given, "%2u:%2u:%lf%c", &hours, &minutes, &seconds, &end) != 3 || hours > 23 ||
      minutes > 59 || !(seconds >= 0 && seconds < 60)) {
    *error = std::string("ZIMBROOK_TIME_OF_DAY must be a time as HH:MM:SS, not '") + given + "'";
    return std::nullopt;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

int runSession(const Options& options) {
  startFreshRun();
  Machine& m = run().machine;
  // From here a signal ends the run, which then ends as soon as it starts.
  installSignalHandlers();
  m.inputRedirected = standardInputRedirected();

  std::string error;
  const std::optional<DisplayChoice> display =
      chooseDisplay(options.display, m.inputRedirected, &error);
  if (!display) return fail(kExitUsage, error);
  const std::optional<double> timeOfDay = startTimeOfDay(&error);
  if (!timeOfDay) return fail(kExitUsage, error);

  // Run headless only because there was no terminal (a pipe, `ssh host
  // zimbrook` without -t) and asked for no output, the run would show
  // nothing at all: its text goes on standard output as it goes.
  std::string transcriptPath = options.transcriptPath;
  if (options.display == DisplayChoice::Automatic && *display == DisplayChoice::None &&
      options.transcriptPath.empty() && options.snapshotDir.empty() && options.wavPath.empty() &&
      options.gifPath.empty() && options.videoPath.empty()) {
    transcriptPath = Recorder::kStandardOutput;
    m.reportsInTranscript = true;
    std::fprintf(stderr,
                 "zimbrook: no terminal on both standard input and output, so no screen: the "
                 "run's text follows as a transcript (the terminal display needs a terminal: "
                 "ssh -t)\n");
  }

  // The outputs first: one that cannot be written stops the run before a
  // window or the terminal's screen comes up.
#ifndef ZIMBROOK_WITH_VIDEO
  if (!options.videoPath.empty())
    return fail(kExitCannotStart, "cannot record the video " + options.videoPath +
                                      ": this build of Zimbrook has no video output");
#endif
  Recorder recorder(Recorder::TranscriptWrites::OnWriterThread);
  recorder.setClock(&m.clock);
  if (!transcriptPath.empty() && !recorder.openTranscript(transcriptPath, &error))
    return fail(kExitCannotStart, error);
  if (!options.snapshotDir.empty() && !recorder.openSnapshots(options.snapshotDir, &error))
    return fail(kExitCannotStart, error);
  SpeakerFanOut listeners;
  WavWriter wav;
  if (!options.wavPath.empty()) {
    if (!wav.open(options.wavPath, &error)) return fail(kExitCannotStart, error);
    listeners.add(&wav);
  }
  GifWriter gif;
  if (!options.gifPath.empty() && !gif.open(options.gifPath, &error))
    return fail(kExitCannotStart, error);
  Recordings recordings(recorder, gif);
  bool recordsScreen = gif.isOpen();
#ifdef ZIMBROOK_WITH_VIDEO
  VideoWriter video;
  if (!options.videoPath.empty()) {
    if (!video.open(options.videoPath, *videoKindOf(options.videoPath), &error))
      return fail(kExitCannotStart, error);
    listeners.add(&video);
    recordings.addVideo(video);
    recordsScreen = true;
  }
#endif

  // Once the script has ended: everything written out, and the status.
  auto finish = [&] {
    finishingOutputs = true;
    m.input.stop();
    wav.close(m.endTime);
    gif.close(m.endTime);
#ifdef ZIMBROOK_WITH_VIDEO
    video.close(m.endTime, &cutShortAsked);
    const bool videoIncomplete = video.incomplete();
#else
    const bool videoIncomplete = false;
#endif
    m.recording = &notRecording;
    recorder.close();
    // Each failed output said so as it failed; the status tells a script.
    return recorder.incomplete() || wav.incomplete() || gif.incomplete() || videoIncomplete
               ? kExitRecordingIncomplete
               : 0;
  };

#ifdef ZIMBROOK_WITH_WINDOW
  SdlAudio soundDevice;
  SoundDevice* sound = &soundDevice;
#else
  SoundDevice* sound = nullptr;
#endif
  std::unique_ptr<Host> host = openHost(*display, options, recorder, sound, finish, &error);
  if (!host) return fail(kExitCannotStart, error);
  // Only a host that shows the console gets the error reports, unless they
  // are asked for in a file or a pipe.
  m.outputRedirected = !host->showsConsole() || standardOutputRedirected();
  m.recording = recordsScreen ? static_cast<RunRecording*>(&recordings) : &recorder;

  if (m.inputRedirected) m.input.start(STDIN_FILENO);
  const int exitCode = playScript(*host, listeners, options.timeScale, *timeOfDay);
  const int finished = finish();
  return exitCode != 0 ? exitCode : finished;
}

}  // namespace zimbrook
