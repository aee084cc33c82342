#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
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
  return true;
}

void TerminalHost::start(Machine& machine, SpeakerFanOut& sound) {
  machine_ = &machine;
  struct sigaction action {};
  action.sa_handler = onResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);

  std::string error;
  if (!mode_.take(STDIN_FILENO, STDOUT_FILENO, enter_, leave_, wakePipe[1], &error)) {
    // The picture goes on as well as it can; the keys may echo.
    notes_.push_back("zimbrook: " + error);
  }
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
}

void TerminalHost::scriptEnded() {
  ended_.store(true);
  wake();
}

void TerminalHost::run(Machine& machine) {
  double nextFrame = secondsNow();
  while (!ended_.load()) {
    const double now = secondsNow();
    double until = nextFrame;
    if (const auto deadline = decoder_.deadline()) until = std::min(until, *deadline);
    // Keys typed ahead go in as the program makes room for them.
    if (typeAhead_.waiting()) until = std::min(until, now + 0.002);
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
    if (secondsNow() >= nextFrame) {
      frame(machine);
      nextFrame += kFrameSeconds;
      // After a stall (a slow terminal, a busy host) go on from now.
      if (nextFrame < secondsNow()) nextFrame = secondsNow() + kFrameSeconds;
    }
  }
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
  const PictureRows rows = pictureCells(*state_, *cells_, painter_->pictureRows());
  const std::optional<TerminalCursor> cursor = pictureCursor(*state_, rows);
  out_.clear();
  painter_->paint(*cells_, cursor, out_);
  if (!out_.empty()) output(out_);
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
