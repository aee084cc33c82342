#include "host/terminal/terminal_probe.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace zimbrook {

namespace {

constexpr char kEsc = '\x1b';
// No reply is anywhere near this long; what is longer is no reply.
constexpr size_t kMaxReply = 256;

// The numbers of a reply's parameters, "1;0;1024" (an empty one is 0);
// nothing when it holds anything else.
std::optional<std::vector<int>> numbers(std::string_view body) {
  std::vector<int> out{0};
  for (const char c : body) {
    if (c == ';')
      out.push_back(0);
    else if (c >= '0' && c <= '9')
      out.back() = std::min(out.back() * 10 + (c - '0'), 1'000'000);
    else
      return std::nullopt;
  }
  return out;
}

double secondsNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void TerminalReplies::feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t at = 0;
  while (at < pending_.size()) {
    const size_t used = take(std::string_view(pending_).substr(at));
    if (used == 0) break;
    at += used;
  }
  pending_.erase(0, at);
}

void TerminalReplies::finish() {
  keys_ += pending_;
  pending_.clear();
}

size_t TerminalReplies::take(std::string_view s) {
  if (s[0] != kEsc) {
    keys_ += s[0];
    return 1;
  }
  if (s.size() < 2) return 0;
  if (s[1] == '[') {
    // CSI: parameters, intermediates, a final byte, within the limit (past
    // it, the introducer goes to the keys and the rest is read as it
    // comes, however the bytes were split).
    size_t i = 2;
    while (i < s.size() && i < kMaxReply && static_cast<uint8_t>(s[i]) >= 0x20 &&
           static_cast<uint8_t>(s[i]) <= 0x3F)
      ++i;
    if (i == kMaxReply) {
      keys_ += s.substr(0, 2);
      return 2;
    }
    if (i == s.size()) return 0;
    const char final = s[i];
    const size_t length = i + 1;
    if (static_cast<uint8_t>(final) < 0x40 || static_cast<uint8_t>(final) > 0x7E) {
      // Not a sequence after all: the keys' decoder makes of it what a
      // key would be.
      keys_ += s.substr(0, i);
      return i;
    }
    const std::string_view body = s.substr(2, i - 2);
    bool reply = false;
    if (final == 'c' && body.starts_with('?')) {
      if (const auto n = numbers(body.substr(1))) {
        reply = true;
        report_.deviceAttributes = true;
        report_.sixel = std::find(n->begin() + 1, n->end(), 4) != n->end();
      }
    } else if (final == 't') {
      // The window reports: 6 is the cell's size; 4 (its size in pixels)
      // and 8 (in cells) are replies too, to whoever asked.
      if (const auto n = numbers(body);
          n && n->size() == 3 && ((*n)[0] == 4 || (*n)[0] == 6 || (*n)[0] == 8)) {
        reply = true;
        if ((*n)[0] == 6) {
          report_.cellHeight = (*n)[1];
          report_.cellWidth = (*n)[2];
        }
      }
    } else if (final == 'S' && body.starts_with('?')) {
      // XTSMGRAPHICS: item ; status ; value.
      if (const auto n = numbers(body.substr(1)); n && n->size() >= 2) {
        reply = true;
        if ((*n)[0] == 1 && (*n)[1] == 0 && n->size() >= 3) report_.colourRegisters = (*n)[2];
      }
    }
    if (reply)
      report_.answered = true;
    else
      keys_ += s.substr(0, length);
    return length;
  }
  if (s[1] == '_') {
    // APC, up to the string terminator within the limit: the kitty
    // graphics reply.
    const size_t end = s.substr(0, kMaxReply).find("\x1b\\", 2);
    if (end == std::string_view::npos) {
      if (s.size() < kMaxReply) return 0;
      keys_ += s.substr(0, 2);
      return 2;
    }
    const std::string_view body = s.substr(2, end - 2);
    if (body.starts_with("G")) {
      report_.answered = true;
      const size_t semicolon = body.find(';');
      const std::string_view keys = body.substr(
          1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - 1);
      const std::string_view message =
          semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
      if (keys.find("i=31") != std::string_view::npos && message == "OK") report_.kitty = true;
    }
    return end + 2;
  }
  keys_ += s.substr(0, 2);
  return 2;
}

TerminalReport probeTerminal(int inputFd, int outputFd, std::string& keys,
                             ProbeDeadlines deadlines) {
  TerminalReplies replies;
  const char* at = kTerminalQueries.data();
  size_t left = kTerminalQueries.size();
  while (left > 0) {
    const ssize_t n = ::write(outputFd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    at += n;
    left -= static_cast<size_t>(n);
  }
  double deadline = secondsNow() + deadlines.first;
  bool answered = false;
  while (!replies.complete()) {
    const double now = secondsNow();
    if (now >= deadline) break;
    pollfd fd = {inputFd, POLLIN, 0};
    const int ready =
        ::poll(&fd, 1, std::max(1, static_cast<int>(std::ceil((deadline - now) * 1000))));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char bytes[1024];
    const ssize_t n = ::read(inputFd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    replies.feed(std::string_view(bytes, static_cast<size_t>(n)));
    // Once the terminal has answered, the rest comes at once or not at
    // all.
    if (replies.report().answered && !answered) {
      answered = true;
      deadline = std::min(deadline, secondsNow() + deadlines.next);
    } else if (answered) {
      deadline = std::max(deadline, secondsNow() + deadlines.next);
    }
  }
  replies.finish();
  keys += replies.keys();
  return replies.report();
}

bool insideMultiplexer(const char* tmux, const char* sty, const char* term) {
  if ((tmux && *tmux) || (sty && *sty)) return true;
  const std::string_view name = term ? term : "";
  return name.starts_with("screen") || name.starts_with("tmux");
}

std::optional<TerminalGraphics> chooseGraphics(GraphicsChoice choice, const TerminalReport& report,
                                               bool multiplexer, std::string* error) {
  const bool cellSize = report.cellWidth > 0 && report.cellHeight > 0;
  // The EGA's 16 colours at once; a terminal that does not say has a
  // VT340's 16.
  const bool registers = report.colourRegisters == 0 || report.colourRegisters >= 16;
  const bool sixel = report.sixel && cellSize && registers;
  const bool kitty = report.kitty && cellSize;
  switch (choice) {
    case GraphicsChoice::Cells: return TerminalGraphics::Cells;
    case GraphicsChoice::Automatic:
      if (kitty && !multiplexer) return TerminalGraphics::Kitty;
      if (sixel) return TerminalGraphics::Sixel;
      return TerminalGraphics::Cells;
    case GraphicsChoice::Sixel:
    case GraphicsChoice::Kitty: break;
  }
  const bool wantsSixel = choice == GraphicsChoice::Sixel;
  const char* name = wantsSixel ? "sixel" : "kitty";
  std::string why;
  if (!report.answered)
    why = "the terminal answered none of the questions asked of it";
  else if (wantsSixel && !report.sixel)
    why = "the terminal does not take sixel images (its device attributes hold no 4)";
  else if (!wantsSixel && !report.kitty)
    why = "the terminal did not answer the kitty graphics query";
  else if (!cellSize)
    why = "the terminal did not say the size of its character cells in pixels";
  else if (wantsSixel && !registers)
    why = "the terminal has only " + std::to_string(report.colourRegisters) +
          " sixel colour registers, and the picture needs 16";
  else
    return wantsSixel ? TerminalGraphics::Sixel : TerminalGraphics::Kitty;
  *error = std::string("cannot show the picture with --terminal-graphics=") + name + ": " + why +
           " (--terminal-graphics=cells draws it in characters)";
  return std::nullopt;
}

}  // namespace zimbrook
