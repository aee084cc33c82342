#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/terminal/terminfo.h"

namespace zimbrook {

namespace {

// Wakes the main thread's poll: a resize, the script's end. Written from a
// signal handler and from other threads, read by the main thread.
int wakePipe[2] = {-1, -1};
std::atomic<bool> resized{false};

void wake() {
  if (wakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
  }
}

void onResize(int) {
  const int saved = errno;
  resized.store(true);
  wake();
  errno = saved;
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool TerminalHost::terminalAvailable() { return ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO); }

bool TerminalHost::open(const Settings& settings, std::string* error) {
  settings_ = settings;
  if (!terminalAvailable()) {
    *error = "cannot use the terminal display: standard input and output must both be a terminal";
    return false;
  }
  const TerminalCapabilities caps = readTerminfo(STDOUT_FILENO);
  if (!caps.movesCursor) {
    const char* term = std::getenv("TERM");
    *error = std::string("cannot use the terminal display: this terminal (TERM=") +
             (term ? term : "") + ") cannot move its cursor";
    return false;
  }
  // Autowrap off, so that the last column never scrolls; pasted text
  // bracketed, so that it can be told from typing.
  enter_ = caps.enterAlternateScreen + caps.hideCursor + "\x1b[?7l\x1b[?2004h";
  // The picture is cleared before the alternate screen goes, so that the
  // end is clean on a terminal that has none (or ignores it).
  leave_ = "\x1b[?2004l\x1b[?7h" + caps.resetAttributes +
           (caps.cursorShapes ? caps.resetCursorShape : std::string()) + caps.clearScreen +
           caps.leaveAlternateScreen + caps.showCursor;
  if (!caps.described) notes_.push_back(undescribedTerminalNote(std::getenv("TERM")));
  charset_ = std::make_shared<const TerminalCharset>(localeCodeset(), caps.lineDrawing);
  decoder_ = TerminalKeyDecoder(charset_);
  painter_ = std::make_unique<TerminalPainter>(
      TerminalPainter::Settings{.depth = colourDepthFor(std::getenv("COLORTERM"), caps.colours),
                                .cursorShapes = caps.cursorShapes},
      charset_);
  state_ = std::make_unique<VideoState>();
  cells_ = std::make_unique<CellPicture>();
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot use the terminal display: ") + std::strerror(errno);
    return false;
  }

  // Taken now, before the clock starts: the questions below are asked on
  // the picture's own screen, which the first frame clears of anything a
  // terminal that does not know them shows, and in raw mode, so that the
  // answers are not echoed.
  std::string why;
  TerminalReport report;
  if (!mode_.take(STDIN_FILENO, STDOUT_FILENO, enter_, leave_, wakePipe[1], &why)) {
    // The picture goes on as well as it can; the keys may echo.
    notes_.push_back("zimbrook: " + why);
  } else if (settings.graphics != GraphicsChoice::Cells) {
    report = probeTerminal(STDIN_FILENO, STDOUT_FILENO, typedWhileAsked_);
  }
  cellWidth_ = report.cellWidth;
  cellHeight_ = report.cellHeight;
  // Where the terminal did not say, the kernel may know its size in
  // pixels.
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
      size.ws_xpixel > 0 && size.ws_ypixel > 0 && report.cellWidth == 0) {
    report.cellWidth = size.ws_xpixel / size.ws_col;
    report.cellHeight = size.ws_ypixel / size.ws_row;
  }
  const std::optional<TerminalGraphics> graphics = chooseGraphics(
      settings.graphics, report,
      insideMultiplexer(std::getenv("TMUX"), std::getenv("STY"), std::getenv("TERM")), &why);
  if (!graphics) {
    mode_.giveBack();
    *error = why;
    return false;
  }
  graphics_ = *graphics;
  if (graphics_ != TerminalGraphics::Cells) {
    image_ = std::make_unique<TerminalImagePainter>(graphics_);
    scanned_.resize(size_t{VideoMemory::kWidth} * VideoMemory::kHeight);
    // Every end takes the pictures away first.
    leave_ = (graphics_ == TerminalGraphics::Kitty ? std::string(kKittyDeleteAll)
                                                   : std::string("\x1b[?8452l")) +
             leave_;
    mode_.setLeave(leave_);
  }
  return true;
}

void TerminalHost::start(Machine& machine, SpeakerFanOut& sound) {
  machine_ = &machine;
  struct sigaction action {};
  action.sa_handler = onResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);

  readSize();
  bellsShown_ = machine.bellsRung.load();

  if (settings_.mute) return;
  if (settings_.overSsh) {
    notes_.push_back(
        "zimbrook: no sound over SSH, where it would play on the machine running zimbrook; its "
        "bells rang the terminal's (--sound plays it there)");
    return;
  }
  if (const auto why = startSound(settings_.sound, machine.clock, settings_.timeScale, sound))
    notes_.push_back("zimbrook: no sound " + *why +
                     (why->starts_with("at") ? "" : "; played silently"));
  else
    soundOpen_ = true;
}

void TerminalHost::readSize() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 25;
  }
  painter_->resize(size.ws_col, size.ws_row);
  if (image_) {
    // The kernel's figure is the size now (the font may have changed);
    // else what the terminal said at start.
    if (size.ws_xpixel > 0 && size.ws_ypixel > 0) {
      cellWidth_ = size.ws_xpixel / size.ws_col;
      cellHeight_ = size.ws_ypixel / size.ws_row;
    }
    image_->resize(size.ws_col, size.ws_row, cellWidth_, cellHeight_);
  }
}

void TerminalHost::scriptEnded() {
  ended_.store(true);
  wake();
}

void TerminalHost::run(Machine& machine) {
  double nextFrame = secondsNow();
  if (!typedWhileAsked_.empty()) {
    decoder_.feed(typedWhileAsked_, secondsNow(), keys_);
    handleKeys(machine, secondsNow(), /*fromRead=*/true);
    typedWhileAsked_.clear();
  }
  while (!ended_.load()) {
    const double now = secondsNow();
    double until = nextFrame;
    if (const auto deadline = decoder_.deadline()) until = std::min(until, *deadline);
    // Keys typed ahead go in as the program makes room for them.
    if (typeAhead_.waiting()) until = std::min(until, now + 0.002);
    until = std::min(until, takeSnapshots(machine));
    const int timeoutMs = std::max(0, static_cast<int>(std::ceil((until - now) * 1000)));

    // In the background the keys are the shell's.
    const bool readKeys = !inputGone_ && !mode_.heldBack();
    pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {readKeys ? STDIN_FILENO : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      char drain[64];
      while (::read(wakePipe[0], drain, sizeof drain) > 0) {
      }
    }
    // Stopped and continued from outside: everything is drawn afresh.
    if (mode_.handleJobControl()) resized.store(true);
    if (ready > 0 && fds[1].revents) handleInput(machine, secondsNow());
    if (const auto deadline = decoder_.deadline(); deadline && secondsNow() >= *deadline) {
      decoder_.expire(secondsNow(), keys_);
      handleKeys(machine, secondsNow(), /*fromRead=*/false);
    }
    typeAhead_.feed(machine.keys);
    ringBells(machine);
    if (const double began = secondsNow(); began >= nextFrame) {
      frame(machine);
      nextFrame = nextFrameDue(nextFrame, began, secondsNow());
    }
  }
}

double TerminalHost::takeSnapshots(Machine& machine) {
  if (!settings_.recorder || settings_.snapshotEvery <= 0) return 1e300;
  const auto due = [&] {
    return std::chrono::duration<double>(
               machine.clock
                   .realTimeAt(static_cast<double>(snapshotsTaken_ + 1) * settings_.snapshotEvery)
                   .time_since_epoch())
        .count();
  };
  if (secondsNow() >= due()) {
    settings_.recorder->snapshotNow(machine.video);
    // Those missed meanwhile are skipped rather than piled up.
    snapshotsTaken_ = std::max(
        snapshotsTaken_ + 1, static_cast<long>(machine.clock.elapsed() / settings_.snapshotEvery));
  }
  return due();
}

void TerminalHost::handleInput(Machine& machine, double now) {
  char bytes[4096];
  const ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    // The terminal went away (it was closed, or the connection dropped):
    // the run ends as when the window is closed.
    inputGone_ = true;
    machine.requestQuit();
    return;
  }
  decoder_.feed(std::string_view(bytes, static_cast<size_t>(n)), now, keys_);
  handleKeys(machine, now, /*fromRead=*/true);
}

void TerminalHost::handleKeys(Machine& machine, double now, bool fromRead) {
  if (std::any_of(keys_.begin(), keys_.end(),
                  [](const TerminalKey& key) { return key.kind == TerminalKey::Kind::Quit; }))
    machine.requestQuit();
  // A key that finds the buffer full is dropped with the bell.
  if (typeAhead_.take(keys_, now, fromRead, machine.keys) > 0) output("\a");
  keys_.clear();
}

void TerminalHost::ringBells(const Machine& machine) {
  const uint32_t rung = machine.bellsRung.load();
  if (rung == bellsShown_) return;
  bellsShown_ = rung;
  // Bells in a burst ring once.
  if (!soundOpen_ && !mode_.heldBack()) output("\a");
}

void TerminalHost::frame(Machine& machine) {
  // In the background the terminal is the shell's.
  if (mode_.heldBack()) return;
  const bool resize = resized.exchange(false);
  if (resize) readSize();
  const uint32_t changes = machine.video.changes();
  if (painted_ && !resize && changes == shownChanges_) return;
  shownChanges_ = changes;
  painted_ = true;
  machine.video.copyState(*state_);
  out_.clear();
  if (image_ && state_->mode == VideoMode::Ega640x350 && !painter_->tooSmall()) {
    paintImage(resize);
    return;
  }
  if (imageShown_) {
    image_->remove(out_);
    imageShown_ = false;
    painter_->invalidate();
  }
  const PictureRows rows = pictureCells(*state_, *cells_, painter_->pictureRows());
  const std::optional<TerminalCursor> cursor = pictureCursor(*state_, rows);
  painter_->paint(*cells_, cursor, out_);
  if (!out_.empty()) output(out_);
}

void TerminalHost::paintImage(bool resize) {
  if (!imageShown_ || resize) image_->invalidate();
  imageShown_ = true;
  scanOut(*state_, scanned_);
  image_->paint(scanned_, out_);
  if (out_.empty()) return;
  output(out_);
  // Until the terminal has taken the picture in, so that the time the
  // frame took tells how fast it can (and no frames queue up on the way).
  if (!outputGone_) ::tcdrain(STDOUT_FILENO);
}

void TerminalHost::output(const std::string& bytes) {
  if (outputGone_) return;
  const char* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      outputGone_ = true;
      return;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
}

void TerminalHost::close() {
  if (soundOpen_) {
    settings_.sound->close();
    soundOpen_ = false;
  }
  const bool wasTaken = mode_.taken();
  mode_.giveBack();
  std::signal(SIGWINCH, SIG_DFL);
  if (wasTaken && machine_) printFinalScreen();
  for (const std::string& note : notes_) std::fprintf(stderr, "%s\n", note.c_str());
  notes_.clear();
  machine_ = nullptr;
}

// In the terminal's character set, without its line drawing: the text
// stays in the scrollback.
void TerminalHost::printFinalScreen() {
  machine_->video.copyState(*state_);
  std::vector<std::string> rows;
  if (state_->mode == VideoMode::Text80x25) {
    for (int r = 0; r < VideoMemory::kTextRows; ++r) {
      std::string row(VideoMemory::kTextColumns, ' ');
      for (int c = 0; c < VideoMemory::kTextColumns; ++c)
        row[c] = static_cast<char>(state_->text[(r * VideoMemory::kTextColumns + c) * 2]);
      rows.push_back(charset_->fromCp437(row));
    }
  }
  const auto blank = [](const std::string& row) {
    return row.find_first_not_of(' ') == std::string::npos;
  };
  // A report written on the graphics display went with it: it is shown as
  // it was written.
  if (std::all_of(rows.begin(), rows.end(), blank)) {
    rows.clear();
    std::string row;
    for (const char c : machine_->endReport) {
      if (c == '\n') {
        rows.push_back(charset_->fromCp437(row));
        row.clear();
      } else if (c != '\r') {
        row += c;
      }
    }
    rows.push_back(charset_->fromCp437(row));
  }
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  const auto first = std::find_if_not(rows.begin(), rows.end(), blank);
  const auto last = std::find_if_not(rows.rbegin(), rows.rend(), blank);
  if (first == rows.end()) return;
  std::string text;
  for (auto it = first; it != last.base(); ++it) text += *it + "\n";
  outputGone_ = false;
  output(text);
}

}  // namespace zimbrook
