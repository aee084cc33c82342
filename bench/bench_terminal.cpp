// The terminal display's costs: turning the display into cells and the
// cells into what the terminal is sent, for a frame that changed all over
// (a mode change, a flash), for one changed cell (typing), and the
// graphics display's cells alone; the same frames as sixel and kitty
// images (a flash, a glyph, a circle's step); asking the terminal what it
// shows, of one that answers and one that does not; and the pictures over
// a slow link, whose rate the frames keep under.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_host.h"
#include "host/terminal/terminal_image.h"
#include "host/terminal/terminal_painter.h"
#include "host/terminal/terminal_probe.h"
#include "machine/font.h"
#include "time_keeper.h"

namespace {

using namespace zimbrook;

constexpr int kW = VideoMemory::kWidth, kH = VideoMemory::kHeight;

std::unique_ptr<VideoState> newState(VideoMode mode) {
  auto state = std::make_unique<VideoState>();
  state->mode = mode;
  for (int i = 0; i < VideoMemory::kPaletteSize; ++i)
    state->palette[i] = VideoMemory::kDefaultPalette[i];
  return state;
}

// Every cell a printable character, in colours that vary along the rows.
std::unique_ptr<VideoState> textScreen() {
  auto state = newState(VideoMode::Text80x25);
  for (int i = 0; i < VideoMemory::kTextColumns * VideoMemory::kTextRows; ++i) {
    state->text[2 * i] = static_cast<uint8_t>(0x21 + i % 94);
    state->text[2 * i + 1] = static_cast<uint8_t>(0x10 * (i / 7 % 8) + (i / 3 % 16));
  }
  return state;
}

// What a scene looks like: text printed on a background, filled shapes in
// several colours, and a dithered band, so every kind of cell is met.
std::unique_ptr<VideoState> graphicsScreen() {
  auto state = newState(VideoMode::Ega640x350);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int dx = x - 320, dy = (y - 175) * 2;
      uint8_t attribute = 1;
      if (dx * dx + dy * dy < 200 * 200)
        attribute = static_cast<uint8_t>(2 + (dx * dx + dy * dy) / 5000 % 12);
      if (y >= 280) attribute = ((x ^ y) & 1) ? 4 : 14;
      state->pixels[y * kW + x] = attribute;
    }
  }
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 80; ++column) {
      const auto& glyph = kFont8x14[static_cast<uint8_t>(0x20 + (row * 80 + column) % 95)];
      for (int y = 0; y < kGlyphHeight; ++y)
        for (int x = 0; x < kGlyphWidth; ++x)
          state->pixels[(row * kGlyphHeight + y) * kW + column * kGlyphWidth + x] =
              (glyph[y] & (0x80 >> x)) ? 15 : 0;
    }
  return state;
}

// A picture of braille in changing colours: every cell differs from the
// text screen's.
std::unique_ptr<VideoState> patternScreen() {
  auto state = newState(VideoMode::Ega640x350);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      state->pixels[y * kW + x] = static_cast<uint8_t>((x * y / 7 + x / 3 + y / 5) % 16);
  return state;
}

double bytesPerChangedCell = -1;

void BM_PaintChangedFrame(benchmark::State& s) {
  const auto text = textScreen();
  const auto pattern = patternScreen();
  TerminalPainter painter({ColourDepth::TrueColour, true});
  painter.resize(120, 40);
  CellPicture cells;
  std::string out;
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : s) {
    out.clear();
    pictureCells(flip ? *pattern : *text, cells);
    painter.paint(cells, TerminalCursor{3, 4}, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
    flip = !flip;
  }
  s.counters["bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PaintChangedFrame)->Unit(benchmark::kMicrosecond);

void BM_PaintOneChangedCell(benchmark::State& s) {
  auto state = textScreen();
  TerminalPainter painter({ColourDepth::TrueColour, true});
  painter.resize(80, 25);
  CellPicture cells;
  std::string out;
  pictureCells(*state, cells);
  painter.paint(cells, TerminalCursor{0, 0}, out);
  size_t bytes = 0;
  int at = 0;
  for (auto _ : s) {
    // Typing: a character lands and the cursor moves on past it.
    state->text[2 * at] ^= 0x40;
    at = (at + 37) % (VideoMemory::kTextColumns * VideoMemory::kTextRows);
    out.clear();
    pictureCells(*state, cells);
    painter.paint(cells, TerminalCursor{at / 80, at % 80}, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  bytesPerChangedCell = static_cast<double>(bytes) / static_cast<double>(s.iterations());
  s.counters["bytes"] = bytesPerChangedCell;
}
BENCHMARK(BM_PaintOneChangedCell)->Unit(benchmark::kMicrosecond);

void BM_GraphicsCells(benchmark::State& s) {
  const auto state = graphicsScreen();
  CellPicture cells;
  for (auto _ : s) {
    pictureCells(*state, cells);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_GraphicsCells)->Unit(benchmark::kMicrosecond);

// The worst case: many colours in every cell.
void BM_NoisyGraphicsCells(benchmark::State& s) {
  const auto state = patternScreen();
  CellPicture cells;
  for (auto _ : s) {
    pictureCells(*state, cells);
    benchmark::DoNotOptimize(cells.data());
  }
}
BENCHMARK(BM_NoisyGraphicsCells)->Unit(benchmark::kMicrosecond);

// --- Images -----------------------------------------------------------------

// The bytes of each image benchmark's frame, on average.
std::map<std::string, double> imageBytes;

std::vector<uint32_t> scanned(const VideoState& state) {
  std::vector<uint32_t> frame(size_t{kW} * kH);
  scanOut(state, frame);
  return frame;
}

// A terminal of 80x25 cells of 10x20 pixels: the picture at 640x480.
TerminalImagePainter newImagePainter(TerminalGraphics protocol,
                                     const std::vector<uint32_t>& first) {
  TerminalImagePainter painter(protocol);
  painter.resize(80, 25, 10, 20);
  std::string out;
  painter.paint(first, out);
  return painter;
}

void finishImage(benchmark::State& s, const char* name, size_t bytes) {
  imageBytes[name] = static_cast<double>(bytes) / static_cast<double>(s.iterations());
  s.counters["bytes"] = imageBytes[name];
}

// Painting two frames in turn: each paint sends what changed between them.
void imageBackAndForth(benchmark::State& s, TerminalGraphics protocol, const char* name,
                       const std::vector<uint32_t>& scene, const std::vector<uint32_t>& changed) {
  TerminalImagePainter painter = newImagePainter(protocol, scene);
  std::string out;
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : s) {
    out.clear();
    flip = !flip;
    painter.paint(flip ? changed : scene, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  finishImage(s, name, bytes);
}

// The background flashing: every black pixel another colour, and back.
void imageFlash(benchmark::State& s, TerminalGraphics protocol, const char* name) {
  const std::vector<uint32_t> scene = scanned(*graphicsScreen());
  std::vector<uint32_t> flashed = scene;
  std::replace(flashed.begin(), flashed.end(), egaColour(0), egaColour(1));
  imageBackAndForth(s, protocol, name, scene, flashed);
}

// Typing on the graphics display: one glyph, drawn and rubbed out.
void imageGlyph(benchmark::State& s, TerminalGraphics protocol, const char* name) {
  const std::vector<uint32_t> scene = scanned(*graphicsScreen());
  std::vector<uint32_t> typed = scene;
  const auto& glyph = kFont8x14[static_cast<uint8_t>('A')];
  for (int y = 0; y < kGlyphHeight; ++y)
    for (int x = 0; x < kGlyphWidth; ++x)
      typed[static_cast<size_t>(200 + y) * kW + 320 + x] =
          (glyph[y] & (0x80 >> x)) ? egaColour(63) : egaColour(0);
  imageBackAndForth(s, protocol, name, scene, typed);
}

// The big circle growing: each frame one more outline, from the middle.
void drawCircle(std::vector<uint32_t>& frame, int r) {
  for (int a = 0; a < 4 * r + 8; ++a) {
    const double t = 2 * M_PI * a / (4 * r + 8);
    const int x = 320 + static_cast<int>(std::lround(r * std::cos(t)));
    const int y = 175 + static_cast<int>(std::lround(r * std::sin(t) * 0.73));
    if (x >= 0 && y >= 0 && x < kW && y < kH)
      frame[static_cast<size_t>(y) * kW + x] = egaColour(63);
  }
}

void imageCircleStep(benchmark::State& s, TerminalGraphics protocol, const char* name) {
  std::vector<uint32_t> frame(size_t{kW} * kH, egaColour(0));
  TerminalImagePainter painter = newImagePainter(protocol, frame);
  std::string out;
  size_t bytes = 0;
  int r = 0;
  for (auto _ : s) {
    r = r % 400 + 1;
    drawCircle(frame, r);
    out.clear();
    painter.paint(frame, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  finishImage(s, name, bytes);
}

void BM_SixelFlash(benchmark::State& s) { imageFlash(s, TerminalGraphics::Sixel, "sixel flash"); }
void BM_KittyFlash(benchmark::State& s) { imageFlash(s, TerminalGraphics::Kitty, "kitty flash"); }
void BM_SixelGlyph(benchmark::State& s) { imageGlyph(s, TerminalGraphics::Sixel, "sixel glyph"); }
void BM_KittyGlyph(benchmark::State& s) { imageGlyph(s, TerminalGraphics::Kitty, "kitty glyph"); }
void BM_SixelCircleStep(benchmark::State& s) {
  imageCircleStep(s, TerminalGraphics::Sixel, "sixel circle step");
}
void BM_KittyCircleStep(benchmark::State& s) {
  imageCircleStep(s, TerminalGraphics::Kitty, "kitty circle step");
}
BENCHMARK(BM_SixelFlash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KittyFlash)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixelGlyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KittyGlyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixelCircleStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KittyCircleStep)->Unit(benchmark::kMicrosecond);

// --- Asking the terminal -------------------------------------------------------

// A pseudo-terminal in raw mode: `terminal` is the terminal's side.
struct Pty {
  int terminal = -1, program = -1;
  Pty() {
    openpty(&terminal, &program, nullptr, nullptr, nullptr);
    termios modes{};
    tcgetattr(program, &modes);
    cfmakeraw(&modes);
    tcsetattr(program, TCSANOW, &modes);
  }
  ~Pty() {
    close(terminal);
    close(program);
  }
};

// The terminal answers as kitty does, as soon as it has read the questions.
void BM_DetectAnswered(benchmark::State& s) {
  Pty pty;
  std::atomic<bool> done{false};
  std::thread terminal([&] {
    std::string read;
    while (!done) {
      pollfd fd{pty.terminal, POLLIN, 0};
      if (poll(&fd, 1, 20) <= 0) continue;
      char bytes[256];
      const ssize_t n = ::read(pty.terminal, bytes, sizeof bytes);
      if (n <= 0) break;
      read.append(bytes, static_cast<size_t>(n));
      if (read.size() >= kTerminalQueries.size()) {
        read.erase(0, kTerminalQueries.size());
        const std::string answer = "\x1b_Gi=31;OK\x1b\\\x1b[6;20;10t\x1b[?62;4c";
        [[maybe_unused]] const ssize_t w = ::write(pty.terminal, answer.data(), answer.size());
      }
    }
  });
  for (auto _ : s) {
    std::string keys;
    const TerminalReport report = probeTerminal(pty.program, pty.program, keys);
    if (!report.kitty) s.SkipWithError("the answer was not read");
  }
  done = true;
  terminal.join();
}
BENCHMARK(BM_DetectAnswered)->Unit(benchmark::kMillisecond);

// The terminal reads the questions and says nothing: the deadline.
void BM_DetectSilent(benchmark::State& s) {
  Pty pty;
  for (auto _ : s) {
    std::string keys;
    benchmark::DoNotOptimize(probeTerminal(pty.program, pty.program, keys));
    char drain[256];
    pollfd fd{pty.terminal, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && ::read(pty.terminal, drain, sizeof drain) > 0) {
    }
  }
}
BENCHMARK(BM_DetectSilent)->Unit(benchmark::kMillisecond)->Iterations(3);

// --- A slow link ---------------------------------------------------------------

// The big circle growing, as sixel, to a terminal that takes `rate` bytes
// a second, the frames paced as the terminal display paces them.
struct LinkFigures {
  double rate = 0;            // what the link takes, bytes a second
  double bytesPerSecond = 0;  // what was sent
  double framesPerSecond = 0;
  double longestFrame = 0;  // the longest a frame took to be taken in, seconds
};
LinkFigures linkFigures;

void BM_SlowLink(benchmark::State& s) {
  constexpr double kRate = 1 << 20;  // 8 Mbit/s
  constexpr double kSeconds = 2;
  for (auto _ : s) {
    Pty pty;
    std::atomic<bool> done{false};
    std::thread terminal([&] {
      // Reads at the link's rate, a kilobyte at a time, and saves up no
      // time it stood idle.
      while (!done) {
        pollfd fd{pty.terminal, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        char bytes[1024];
        const ssize_t n = ::read(pty.terminal, bytes, sizeof bytes);
        if (n > 0) std::this_thread::sleep_for(std::chrono::duration<double>(n / kRate));
      }
    });
    std::vector<uint32_t> frame(size_t{kW} * kH, egaColour(0));
    TerminalImagePainter painter(TerminalGraphics::Sixel);
    painter.resize(80, 25, 10, 20);
    const auto now = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
    const double start = now();
    double due = start, longest = 0;
    size_t bytes = 0, frames = 0;
    int r = 0;
    std::string out;
    while (now() - start < kSeconds) {
      std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, due - now())));
      // The script draws on at its own pace: some outlines a frame.
      for (int k = 0; k < 3; ++k) drawCircle(frame, r = r % 400 + 1);
      const double began = now();
      out.clear();
      painter.paint(frame, out);
      for (size_t at = 0; at < out.size();) {
        const ssize_t n = ::write(pty.program, out.data() + at, out.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      tcdrain(pty.program);
      const double finished = now();
      longest = std::max(longest, finished - began);
      bytes += out.size();
      ++frames;
      due = TerminalHost::nextFrameDue(due, began, finished);
    }
    const double elapsed = now() - start;
    done = true;
    terminal.join();
    linkFigures = {kRate, static_cast<double>(bytes) / elapsed,
                   static_cast<double>(frames) / elapsed, longest};
  }
  s.counters["bytes/s"] = linkFigures.bytesPerSecond;
  s.counters["frames/s"] = linkFigures.framesPerSecond;
}
BENCHMARK(BM_SlowLink)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TimeKeeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  std::fflush(stdout);
  bool ok = meetsTargets(
      keeper,
      {
          {"BM_PaintChangedFrame", "cells and bytes of a frame changed all over", 1e6},
          {"BM_PaintOneChangedCell", "cells and bytes of a frame with one cell changed", 20e3},
          // Reading the cells alone, even at their worst, fits a frame's budget.
          {"BM_GraphicsCells", "cells of the graphics display", 1e6},
          {"BM_NoisyGraphicsCells", "cells of a graphics display of noise", 1e6},
          // An image frame, made and encoded, fits a frame's budget.
          {"BM_SixelFlash", "a sixel frame of the whole screen flashing", 16.7e6},
          {"BM_KittyFlash", "a kitty frame of the whole screen flashing", 16.7e6},
          {"BM_SixelCircleStep", "a sixel frame of the big circle's step", 16.7e6},
          {"BM_KittyCircleStep", "a kitty frame of the big circle's step", 16.7e6},
          {"BM_SixelGlyph", "a sixel frame of one glyph", 1e6},
          {"BM_KittyGlyph", "a kitty frame of one glyph", 1e6},
          // A terminal that answers costs next to nothing; one that does
          // not, the deadline once.
          {"BM_DetectAnswered", "asking a terminal that answers", 20e6},
          {"BM_DetectSilent", "asking a terminal that answers nothing", 260e6},
      });
  // The bytes a frame: a flash or a circle's step is tens of kilobytes,
  // not the 900 KB of the picture raw; a glyph, its cell.
  const std::map<std::string, double> mostBytes = {
      {"sixel flash", 100e3}, {"kitty flash", 100e3},       {"sixel glyph", 1e3},
      {"kitty glyph", 1e3},   {"sixel circle step", 200e3}, {"kitty circle step", 200e3}};
  for (const auto& [name, bytes] : imageBytes) {
    const bool met = bytes < mostBytes.at(name);
    ok = ok && met;
    std::printf("bytes of a %s frame: %.0f (target under %.0f) %s\n", name.c_str(), bytes,
                mostBytes.at(name), met ? "met" : "MISSED");
  }
  if (linkFigures.rate > 0) {
    // Never more than the link takes, and never a backlog: each frame is
    // taken in before the next is made.
    const bool met =
        linkFigures.bytesPerSecond <= linkFigures.rate * 1.05 && linkFigures.longestFrame < 0.5;
    ok = ok && met;
    std::printf(
        "over a link of %.0f KB/s: %.0f KB/s sent, %.1f frames a second, the longest taken in "
        "%.0f ms (target: no more than the link, under 500 ms) %s\n",
        linkFigures.rate / 1024, linkFigures.bytesPerSecond / 1024, linkFigures.framesPerSecond,
        linkFigures.longestFrame * 1e3, met ? "met" : "MISSED");
  }
  if (bytesPerChangedCell >= 0) {
    const bool met = bytesPerChangedCell < 64;
    ok = ok && met;
    std::printf("bytes sent for one changed cell: %.1f (target under 64) %s\n", bytesPerChangedCell,
                met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
