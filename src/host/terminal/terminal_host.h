#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/recorder.h"
#include "host/host.h"
#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_image.h"
#include "host/terminal/terminal_keys.h"
#include "host/terminal/terminal_mode.h"
#include "host/terminal/terminal_painter.h"
#include "host/terminal/terminal_probe.h"
#include "host/terminal/type_ahead.h"
#include "machine/machine.h"

namespace zimbrook {

// The terminal: the emulated screen drawn in character cells on the
// terminal's alternate screen, the keys decoded from what the terminal
// sends, and the speaker on a sound device when there is one. Standard
// input and output must both be the terminal. The main thread reads the
// keys and paints at most 60 frames a second, only what changed.
class TerminalHost final : public Host {
 public:
  struct Settings {
    bool mute = false;
    // The sound keeps program time: at any other scale there is none.
    double timeScale = 1.0;
    // Where the speaker plays; none: silent.
    SoundDevice* sound = nullptr;
    // The terminal is at the far end of SSH: the sound device here is
    // nobody's, and none is opened.
    bool overSsh = false;
    // How the graphics display is shown: as the terminal answers, or as
    // asked (refused where the terminal lacks it).
    GraphicsChoice graphics = GraphicsChoice::Automatic;
    // A snapshot every so many program seconds (0: none), as headless.
    Recorder* recorder = nullptr;
    double snapshotEvery = 0;
  };

  static constexpr double kFrameSeconds = 1.0 / 60;
  // When the frame after one that was due at `due`, began at `began` and
  // was taken in by the terminal at `done` (seconds on a steady clock) is
  // due: a frame's time on, from now after a stall, and as long again as
  // the frame took when the terminal takes longer than a frame to take one
  // in (a picture over a slow link), so that it is never sent more than
  // half of what it can take.
  static double nextFrameDue(double due, double began, double done) {
    double next = due + kFrameSeconds;
    if (next < done) next = done + kFrameSeconds;
    if (done - began > kFrameSeconds) next = std::max(next, done + (done - began));
    return next;
  }

  TerminalHost() = default;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;
  ~TerminalHost() override { close(); }

  // Whether standard input and standard output are both a terminal.
  static bool terminalAvailable();

  // Reads what the terminal can do, takes it over and asks it what it
  // shows. False, with `error` set (and the terminal given back), when it
  // cannot show the picture, or not as asked.
  bool open(const Settings& settings, std::string* error);
  // How the graphics display is shown, once open.
  TerminalGraphics graphics() const { return graphics_; }

  bool showsConsole() const override { return true; }
  // Opens the sound device.
  void start(Machine& machine, SpeakerFanOut& sound) override;
  void run(Machine& machine) override;
  void scriptEnded() override;
  // Gives the terminal back, then prints what the display found at start
  // shows (an error report, "*Break*") as plain text, and the messages
  // held back during the run.
  void close() override;

 private:
  void handleInput(Machine& machine, double now);
  // Where the speaker is not heard, its bells ring the terminal's.
  void ringBells(const Machine& machine);
  // The keys decoded at `now`: from a read, or completed by a timeout.
  void handleKeys(Machine& machine, double now, bool fromRead);
  void frame(Machine& machine);
  // The graphics display as a picture, where the terminal shows one.
  void paintImage(bool resize);
  void output(const std::string& bytes);
  void readSize();
  void printFinalScreen();
  // The periodic snapshot due by now, if any; when the next is due.
  double takeSnapshots(Machine& machine);

  Settings settings_;
  // The locale's character set, which the terminal is taken to show.
  std::shared_ptr<const TerminalCharset> charset_;
  std::string enter_, leave_;
  TerminalMode mode_;
  std::unique_ptr<TerminalPainter> painter_;
  TerminalKeyDecoder decoder_;
  std::vector<TerminalKey> keys_;
  TypeAhead typeAhead_;
  std::unique_ptr<VideoState> state_;
  std::unique_ptr<CellPicture> cells_;
  TerminalGraphics graphics_ = TerminalGraphics::Cells;
  std::unique_ptr<TerminalImagePainter> image_;
  std::vector<uint32_t> scanned_;
  // The picture is on the terminal (not the cells).
  bool imageShown_ = false;
  // The terminal's cells in pixels, as it said when asked.
  int cellWidth_ = 0, cellHeight_ = 0;
  // Keys typed while the terminal was asked, for the decoder.
  std::string typedWhileAsked_;
  std::string out_;
  const Machine* machine_ = nullptr;
  uint32_t shownChanges_ = 0;
  bool painted_ = false;
  bool inputGone_ = false;
  bool outputGone_ = false;
  bool soundOpen_ = false;
  // The bells the terminal has rung in place of the speaker.
  uint32_t bellsShown_ = 0;
  long snapshotsTaken_ = 0;
  std::atomic<bool> ended_{false};
  std::vector<std::string> notes_;
};

}  // namespace zimbrook
