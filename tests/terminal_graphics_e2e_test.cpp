// The terminal display's pictures in real terminals that take images:
// xterm as a VT340 and mlterm (sixel) and kitty (its graphics protocol),
// each on a virtual X server. The program finds out by asking what each
// shows; its picture is read back from the server's framebuffer, sampled
// at each of the display's pixels, and compared with the snapshot of the
// same moment: the polka dots, the big circle's moiré and the flashes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/png_image.h"
#include "host/terminal/terminal_image.h"
#include "support/e2e_fixture.h"
#include "support/script_model.h"
#include "support/x_server.h"
#include "support/xwd_reader.h"

namespace zimbrook {
namespace {

const std::string kXvfb = "/usr/bin/Xvfb";
const std::string kXdotool = "/usr/bin/xdotool";
constexpr int kW = 640, kH = 350;

struct Client {
  const char* name;
  std::string program;
  std::vector<std::string> arguments;  // before the command it runs
  bool commandAfterE;                  // the command follows -e
  TerminalGraphics graphics;           // what the program should find
};

void PrintTo(const Client& c, std::ostream* os) { *os << c.name; }

// Each with a font whose cells make 80x25 at least 640x480, so that the
// picture is shown whole, one terminal pixel or more to each of its own,
// and a grey background of its own, which no black is.
const std::vector<Client> kClients = {
    {"XtermVt340",
     "/usr/bin/xterm",
     {"-ti", "vt340", "-fa", "DejaVu Sans Mono", "-fs", "14", "-geometry", "80x25+0+0", "-bg",
      "gray50", "-fg", "white", "-bw", "0", "-title", "ZT"},
     true,
     TerminalGraphics::Sixel},
    {"Mlterm",
     "/usr/bin/mlterm",
     {"--sb=false", "-w", "17", "-geometry", "80x25+0+0", "--bg=#7f7f7f", "--fg=white", "-T", "ZT"},
     true,
     TerminalGraphics::Sixel},
    {"Kitty",
     "/usr/bin/kitty",
     {"--config", "NONE",
      "-o",       "font_size=14",
      "-o",       "initial_window_width=80c",
      "-o",       "initial_window_height=25c",
      "-o",       "remember_window_size=no",
      "-o",       "background=#7f7f7f",
      "-o",       "window_padding_width=0",
      "-o",       "sync_to_monitor=no",
      "-o",       "repaint_delay=2",
      "-o",       "input_delay=0",
      "-T",       "ZT"},
     false,
     TerminalGraphics::Kitty},
};

bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 2)
      return false;
  return true;
}

struct Snapshot {
  std::string name;
  std::vector<uint32_t> rgb;
};

class TerminalGraphicsE2e : public E2eTest, public ::testing::WithParamInterface<Client> {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    const Client& client = GetParam();
    for (const std::string& tool : {kXvfb, kXdotool, client.program})
      if (access(tool.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs " << tool << " (tools/setup.sh installs it)";
    std::string error;
    ASSERT_TRUE(xvfb_.start(
        kXvfb, 100 + getpid() % 50,
        {"-screen", "0", "1024x700x24", "-nolisten", "tcp", "-fbdir", dir_.string()}, &error))
        << error;
    display_ = xvfb_.display();
    // The terminals keep their settings and caches in a home of the test's.
    fs::create_directory(dir_ / "home");
    std::ofstream(dir_ / "run.sh") << "\"$@\" 2> \"" << (dir_ / "stderr").string() << "\"\n"
                                   << "echo $? > \"" << (dir_ / "status").string() << "\"\n"
                                   << "exec sleep 600\n";
  }

  void TearDown() override {
    if (terminal_.running()) terminal_.sendSignal(SIGKILL);
    terminal_.wait(10s);
    xvfb_.stop();
    E2eTest::TearDown();
  }

  // Runs the terminal with the program in it; its window found and given
  // the keyboard.
  void startTerminal(const std::vector<std::string>& options) {
    const Client& client = GetParam();
    std::vector<std::string> arguments = {"DISPLAY=" + display_,
                                          "HOME=" + (dir_ / "home").string(),
                                          "XDG_CONFIG_HOME=" + (dir_ / "home").string(),
                                          "LC_ALL=C.UTF-8",
                                          "SDL_AUDIODRIVER=dummy",
                                          client.program};
    arguments.insert(arguments.end(), client.arguments.begin(), client.arguments.end());
    if (client.commandAfterE) arguments.push_back("-e");
    arguments.insert(arguments.end(),
                     {"sh", (dir_ / "run.sh").string(), kBinary, "--display=terminal", "--mute"});
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::string error;
    ASSERT_TRUE(terminal_.start("/usr/bin/env", arguments, ChildInput::devNull(), &error)) << error;
    ASSERT_TRUE(waitForLines(3)) << "the calibration prompt never came\n"
                                 << readFile(dir_ / "stderr");
    const ChildResult found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^ZT$"}, 20s);
    window_ = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(window_.empty()) << found.describe() << found.err;
    xdotool({"windowfocus", "--sync", window_});
  }

  ChildResult xdotool(const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout = 10s) {
    std::vector<std::string> withDisplay = {"DISPLAY=" + display_, kXdotool};
    withDisplay.insert(withDisplay.end(), arguments.begin(), arguments.end());
    return runChild("/usr/bin/env", withDisplay, "", timeout);
  }

  void type(const std::string& keys) {
    if (!keys.empty()) xdotool({"type", "--delay", "30", keys});
  }

  bool waitForLines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (texts().size() >= count) return true;
      if (fs::exists(dir_ / "status")) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Waits for a line that begins with `line` (a row printed over an older
  // one keeps that one's end).
  bool waitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (printed(line)) return true;
      if (fs::exists(dir_ / "status")) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  bool printed(const std::string& line) const {
    const auto t = texts();
    return std::any_of(t.begin(), t.end(),
                       [&](const std::string& l) { return l.starts_with(line); });
  }

  // Where ZIMBROOK_TERMINAL_SCREENSHOTS names a folder, the screen goes
  // there as NAME.png: the README's picture, or what a failure saw.
  void keep(const ScreenDump& dump, const std::string& name, int x, int y, int width,
            int height) const {
    const char* folder = std::getenv("ZIMBROOK_TERMINAL_SCREENSHOTS");
    if (!folder) return;
    std::vector<uint32_t> rgb(static_cast<size_t>(width) * height);
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        rgb[static_cast<size_t>(row) * width + column] = dump.at(x + column, y + row);
    std::string error;
    EXPECT_TRUE(writePng(std::string(folder) + "/" + name + ".png", width, height, rgb, &error))
        << error;
  }

  ScreenDump screenshot() {
    std::string error;
    auto dump = readXwd((dir_ / "Xvfb_screen0").string(), &error);
    EXPECT_TRUE(dump) << error;
    return dump ? *dump : ScreenDump{};
  }

  // Finds the picture's area in the terminal's window: the box of its
  // black (the area's edges are the black around the picture, and nothing
  // else in the window is black), and the layout the program gives a
  // terminal of those cells.
  bool findArea(const ScreenDump& dump) {
    const std::string geometry = xdotool({"getwindowgeometry", window_}).out;
    std::smatch m;
    int wx = 0, wy = 0, ww = dump.width, wh = dump.height;
    if (std::regex_search(geometry, m, std::regex("Position: (-?[0-9]+),(-?[0-9]+)"))) {
      wx = std::max(0, std::stoi(m[1]));
      wy = std::max(0, std::stoi(m[2]));
    }
    if (std::regex_search(geometry, m, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) {
      ww = std::min(dump.width - wx, std::stoi(m[1]));
      wh = std::min(dump.height - wy, std::stoi(m[2]));
    }
    int x0 = wx + ww, y0 = wy + wh, x1 = -1, y1 = -1;
    for (int y = wy; y < wy + wh; ++y)
      for (int x = wx; x < wx + ww; ++x)
        if (dump.at(x, y) == kBlack) {
          x0 = std::min(x0, x);
          x1 = std::max(x1, x);
          y0 = std::min(y0, y);
          y1 = std::max(y1, y);
        }
    if (x1 < 0) return false;
    const bool sixel = GetParam().graphics == TerminalGraphics::Sixel;
    const int width = x1 - x0 + 1, height = y1 - y0 + 1;
    const int rows = sixel ? 24 : 25;
    EXPECT_TRUE(width % 80 == 0 && height % rows == 0)
        << "an area of " << width << "x" << height << " at " << x0 << "," << y0 << " is no 80x"
        << rows << " cells";
    layout_ = imageLayout(80, 25, width / 80, height / rows, sixel);
    areaX_ = x0;
    areaY_ = y0;
    return layout_.width() == width && layout_.height() == height;
  }

  // The display as the terminal shows it: each of its pixels read where
  // the first of the terminal's pixels that shows it is.
  template <typename Screen>
  std::vector<uint32_t> picture(const Screen& dump) const {
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    const ImageLayout& l = layout_;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const int dx = (x * l.pictureWidth + kW - 1) / kW;
        const int dy = (y * l.pictureHeight + kH - 1) / kH;
        out[static_cast<size_t>(y) * kW + x] =
            dump.at(areaX_ + l.pictureX + dx, areaY_ + l.pictureY + dy);
      }
    return out;
  }

  std::vector<Snapshot> snapshots() const {
    std::vector<Snapshot> all;
    for (const std::string& name : snapshotNames()) {
      Snapshot s{name, {}};
      int width = 0, height = 0;
      std::string error;
      EXPECT_TRUE(readPng((snapshotDir() / name).string(), width, height, s.rgb, &error)) << error;
      if (width == kW && height == kH) all.push_back(std::move(s));
    }
    return all;
  }

  static size_t differences(const std::vector<uint32_t>& shown, const std::vector<uint32_t>& want) {
    size_t n = 0;
    for (size_t i = 0; i < want.size(); ++i) n += !near(shown[i], want[i]);
    return n;
  }

  // Expects some snapshot to be exactly what the terminal showed.
  void expectSomeSnapshotIs(const std::vector<uint32_t>& shown, const std::vector<Snapshot>& all,
                            const char* what) {
    size_t best = shown.size();
    std::string bestName;
    for (const Snapshot& s : all)
      if (const size_t d = differences(shown, s.rgb); d < best) {
        best = d;
        bestName = s.name;
      }
    EXPECT_EQ(best, 0u) << what << ": the nearest snapshot, " << bestName << ", differs in " << best
                        << " pixels";
  }

  TestXServer xvfb_;
  ChildProcess terminal_;
  std::string display_, window_;
  ImageLayout layout_;
  int areaX_ = 0, areaY_ = 0;
};

TEST_P(TerminalGraphicsE2e, ShowsTheDotsTheCircleAndTheFlashesPixelForPixel) {
  // Slow enough that the flashes (a quarter of a second of program time)
  // last some frames, even where the terminal is slow to draw.
  ASSERT_NO_FATAL_FAILURE(
      startTerminal({"--time-scale=3", "--transcript=" + transcriptPath().string(),
                     "--snapshots=" + snapshotDir().string(), "--snapshot-every=1"}));
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& noise = model.wait("noise");
  for (size_t i = 0; &model.waits[i] != &noise; ++i) {
    const auto& wait = model.waits[i];
    ASSERT_TRUE(waitForLines(wait.linesBefore)) << wait.name;
    type(model.keys.substr(wait.keysBefore, model.waits[i + 1].keysBefore - wait.keysBefore));
  }
  // The dots, as the noise waits for its key.
  ASSERT_TRUE(waitForLines(noise.linesBefore));
  std::this_thread::sleep_for(300ms);
  const ScreenDump dots = screenshot();
  type("k");
  if (!findArea(dots)) {
    keep(dots, std::string("failed-") + GetParam().name, 0, 0, dots.width, dots.height);
    FAIL() << "no picture of the area's size on the screen";
  }

  ASSERT_TRUE(waitForLine("Something's wrong with my Big White Circle.  It's not solid white."));
  std::this_thread::sleep_for(100ms);
  const ScreenDump circle = screenshot();

  // The flashes: every look at the screen from the last wrong button's
  // words to the next line's.
  ASSERT_TRUE(waitForLine("OH, THERE it is!!!!!!!"));
  std::vector<std::vector<uint32_t>> looks;
  const std::string afterFlashes = "Oh.  Oops.  I guess that wasn't the right one.";
  LiveScreen live;
  std::string error;
  ASSERT_TRUE(live.open((dir_ / "Xvfb_screen0").string(), &error)) << error;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < until;) {
    looks.push_back(picture(live));
    if (looks.size() % 8 == 0 && printed(afterFlashes)) break;
  }
  std::this_thread::sleep_for(100ms);
  const ScreenDump afterwards = screenshot();
  xdotool({"key", "ctrl+backslash"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(dir_ / "status") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(readFile(dir_ / "status"), "0\n") << readFile(dir_ / "stderr");
  std::this_thread::sleep_for(300ms);
  const ScreenDump given = screenshot();

  const std::vector<Snapshot> all = snapshots();
  ASSERT_GT(all.size(), 20u);
  expectSomeSnapshotIs(picture(dots), all, "the polka dots");
  expectSomeSnapshotIs(picture(circle), all, "the circle");
  expectSomeSnapshotIs(picture(afterwards), all, "after the flashes");

  // A flash shows the screen after them (the last snapshot, the run's
  // end) with its black in the flash's colour, but for the row of words
  // printed since.
  const std::vector<uint32_t>& last = all.back().rgb;
  const std::vector<std::string> rows = readScreenText(last, kBlack);
  const auto printed = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
    return r.find("Oh.  Oops.") != std::string::npos;
  });
  ASSERT_NE(printed, rows.end());
  const int skipTop = static_cast<int>(printed - rows.begin()) * 14, skipBottom = skipTop + 14;
  size_t flashes = 0;
  for (const std::vector<uint32_t>& look : looks) {
    const uint32_t colour =
        look[static_cast<size_t>(std::find(last.begin(), last.end(), kBlack) - last.begin())];
    if (near(colour, kBlack)) continue;
    size_t wrong = 0;
    for (int y = 0; y < kH; ++y) {
      if (y >= skipTop && y < skipBottom) continue;
      for (int x = 0; x < kW; ++x) {
        const uint32_t want = last[static_cast<size_t>(y) * kW + x];
        wrong += !near(look[static_cast<size_t>(y) * kW + x], want == kBlack ? colour : want);
      }
    }
    // A look may catch the terminal part way through a frame.
    flashes += wrong == 0;
  }
  EXPECT_GE(flashes, 1u) << "no whole flash in " << looks.size() << " looks at the screen";

  // Given back: the pictures are gone from the screen.
  size_t left = 0;
  for (int y = 0; y < layout_.height(); ++y)
    for (int x = 0; x < layout_.width(); ++x)
      left += near(given.at(areaX_ + x, areaY_ + y), kBlack);
  EXPECT_LT(left, static_cast<size_t>(2 * layout_.cellWidth * layout_.cellHeight))
      << "black left where the picture was";

  // The screenshot the README shows.
  keep(dots, std::string("terminal-") + GetParam().name, areaX_, areaY_, layout_.width(),
       layout_.height());
}

std::string clientName(const ::testing::TestParamInfo<Client>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalGraphicsE2e, ::testing::ValuesIn(kClients), clientName);

}  // namespace
}  // namespace zimbrook
