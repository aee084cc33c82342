// The terminal display's costs: turning the display into cells and the
// cells into what the terminal is sent, for a frame that changed all over
// (a mode change, a flash), for one changed cell (typing), and the
// graphics display's cells alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_painter.h"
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
      });
  if (bytesPerChangedCell >= 0) {
    const bool met = bytesPerChangedCell < 64;
    ok = ok && met;
    std::printf("bytes sent for one changed cell: %.1f (target under 64) %s\n", bytesPerChangedCell,
                met ? "met" : "MISSED");
  }
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
