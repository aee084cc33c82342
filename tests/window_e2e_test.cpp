// The desktop window, end to end: the real binary on a virtual X server,
// keys typed through the server's test extension, and the window's picture
// read back from the server's framebuffer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/monitor_look.h"
#include "host/sdl/window_host.h"
#include "runtime/run.h"
#include "script/run_script.h"
#include "support/e2e_fixture.h"
#include "support/png_reader.h"
#include "support/script_model.h"
#include "support/wav_reader.h"
#include "support/x_server.h"
#include "support/xwd_reader.h"

// Last: Xlib defines macros (None, Bool) that other headers use as names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on

namespace zimbrook {
namespace {

const std::string kXvfb = "/usr/bin/Xvfb";
const std::string kXdotool = "/usr/bin/xdotool";
const std::string kSetpriv = "/usr/bin/setpriv";

// An environment variable as it was, put back when this goes.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_)
      setenv(name_, value_->c_str(), 1);
    else
      unsetenv(name_);
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> value_;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class WindowE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (access(kXvfb.c_str(), X_OK) != 0 || access(kXdotool.c_str(), X_OK) != 0)
      GTEST_SKIP() << "needs Xvfb and xdotool (tools/setup.sh installs them)";
    std::string error;
    ASSERT_TRUE(xvfb_.start(kXvfb, 60 + getpid() % 30, serverArguments(), &error)) << error;
    display_ = xvfb_.display();
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A home of the test's own, without user folders unless a test makes
    // them: a screenshot never lands in the real pictures folder.
    fs::create_directory(home());
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }

  void TearDown() override {
    if (zimbrook_.running()) zimbrook_.sendSignal(SIGKILL);
    xvfb_.stop();
    unsetenv("DISPLAY");
    unsetenv("SDL_AUDIODRIVER");
    // A folder a test made read-only, so that it can go.
    chmod((home() / "Pictures").c_str(), 0755);
    E2eTest::TearDown();
  }

  fs::path home() const { return dir_ / "home"; }

  // Starts the window with the keyboard as its input. `asOwner`: the
  // permissions of files hold for it even when the test runs as root, who
  // may otherwise write in any folder.
  void startWindow(std::vector<std::string> extra, ChildOutput output = ChildOutput::Pipe,
                   bool asOwner = false) {
    std::vector<std::string> arguments = {"--display=window",
                                          "--transcript=" + transcriptPath().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::string program = kBinary;
    if (asOwner && geteuid() == 0) {
      if (access(kSetpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "as root, needs setpriv";
      arguments.insert(arguments.begin(),
                       {"--bounding-set=-dac_override,-dac_read_search", kBinary});
      program = kSetpriv;
    }
    std::string error;
    // In the test's own folder, where a screenshot goes.
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    const bool started = zimbrook_.start(program, arguments, ChildInput::devNull(), &error, output);
    fs::current_path(here);
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(waitForLastLine(zimbrook_, kPrompt2)) << "the calibration prompt never came";
    const ChildResult found =
        runChild(kXdotool, {"search", "--sync", "--onlyvisible", "--name", "^Zimbrook$"}, "", 20s);
    ASSERT_TRUE(found.exited && found.exitCode == 0) << found.describe() << found.err;
    window_ = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(window_.empty());
    xdotool({"windowfocus", "--sync", window_});
  }

  std::string xdotool(const std::vector<std::string>& arguments) {
    const ChildResult result = runChild(kXdotool, arguments, "", 20s);
    EXPECT_TRUE(result.exited && result.exitCode == 0)
        << "xdotool " << ::testing::PrintToString(arguments) << ": " << result.describe()
        << result.err;
    return result.out;
  }

  Geometry geometry() {
    const std::string out = xdotool({"getwindowgeometry", window_});
    std::smatch m;
    Geometry g;
    if (std::regex_search(out, m, std::regex("Position: (-?[0-9]+),(-?[0-9]+)"))) {
      g.x = std::stoi(m[1]);
      g.y = std::stoi(m[2]);
    }
    if (std::regex_search(out, m, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) {
      g.width = std::stoi(m[1]);
      g.height = std::stoi(m[2]);
    }
    return g;
  }

  ScreenDump screen() {
    // A few frames, so the last change is on the screen.
    std::this_thread::sleep_for(200ms);
    std::string error;
    auto dump = readXwd((dir_ / "Xvfb_screen0").string(), &error);
    EXPECT_TRUE(dump) << error;
    return dump ? *dump : ScreenDump{};
  }

  // The emulated screen as the window shows it, sampled at the middle of
  // each of its pixels, read back as text through the font.
  static std::vector<std::string> pictureText(const ScreenDump& dump, const Geometry& window) {
    const SDL_Rect picture = WindowHost::pictureRect(window.width, window.height);
    std::vector<uint32_t> frame(640 * 350);
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) {
        const int sx = window.x + picture.x + (2 * x + 1) * picture.w / 1280;
        const int sy = window.y + picture.y + (2 * y + 1) * picture.h / 700;
        frame[y * 640 + x] = dump.at(sx, sy);
      }
    return readScreenText(frame, kBlack);
  }

  bool typed(const std::string& keys, const std::string& lastLine) {
    xdotool({"type", "--delay", "50", keys});
    return waitForLastLine(zimbrook_, lastLine);
  }

  // A property of the window as the desktop reads it: its 8-bit text, or
  // its 32-bit numbers, which Xlib hands over as longs (sign-extended).
  struct Property {
    std::string text;
    std::vector<unsigned long> numbers;
  };
  std::optional<Property> windowProperty(const char* name, Atom type) {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return std::nullopt;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Property> found;
    if (XGetWindowProperty(display, static_cast<::Window>(std::stoul(window_)),
                           XInternAtom(display, name, False), 0, 1 << 20, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        actualType == type && data) {
      found.emplace();
      if (format == 8)
        found->text.assign(reinterpret_cast<const char*>(data), count);
      else if (format == 32)
        found->numbers.assign(reinterpret_cast<const unsigned long*>(data),
                              reinterpret_cast<const unsigned long*>(data) + count);
    }
    if (data) XFree(data);
    XCloseDisplay(display);
    return found;
  }

  std::string title() {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return "<no display>";
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XCloseDisplay(display);
    const auto name = windowProperty("_NET_WM_NAME", utf8);
    return name ? name->text : "<no title>";
  }

  // Waits for the title to match `pattern`; the title it has at the end.
  std::string waitForTitle(const std::string& pattern, std::chrono::milliseconds timeout = 10s) {
    const std::regex wanted(pattern);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string now = title();
    while (!std::regex_match(now, wanted) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      now = title();
    }
    return now;
  }

  // What a desktop's close button does: asks the window to close.
  void closeWindow() {
    Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    const auto window = static_cast<::Window>(std::stoul(window_));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
  }

  // The 640x350 picture Print Screen saves, the newest in the test's folder.
  std::vector<uint32_t> printScreen() {
    const auto before = std::chrono::steady_clock::now();
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".png") fs::remove(entry.path());
    xdotool({"key", "Print"});
    std::vector<uint32_t> picture;
    while (std::chrono::steady_clock::now() - before < 10s) {
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (entry.path().extension() != ".png") continue;
        int width = 0, height = 0;
        std::string error;
        EXPECT_TRUE(readPng(entry.path().string(), width, height, picture, &error)) << error;
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 350);
        return picture;
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "Print Screen saved no picture";
    return picture;
  }

  // The window made this size, and its picture's box.
  Geometry resized(int width, int height) {
    // At the screen's corner, so that all of it is on the screen.
    xdotool({"windowmove", "--sync", window_, "0", "0"});
    xdotool({"windowsize", "--sync", window_, std::to_string(width), std::to_string(height)});
    const Geometry g = geometry();
    EXPECT_EQ(g.width, width);
    EXPECT_EQ(g.height, height);
    return g;
  }

  std::vector<std::string> serverArguments() const {
    std::vector<std::string> arguments = {"-screen", "0",      screenSize_,  "-nolisten",
                                          "tcp",     "-fbdir", dir_.string()};
    arguments.insert(arguments.end(), serverOptions_.begin(), serverOptions_.end());
    return arguments;
  }

  std::string screenSize_ = "1280x1024x24";
  std::vector<std::string> serverOptions_;
  SavedVariable savedHome_{"HOME"}, savedConfigHome_{"XDG_CONFIG_HOME"};
  TestXServer xvfb_;
  ChildProcess zimbrook_;
  std::string display_, window_;
};

TEST_F(WindowE2e, ShowsTheMonitorAtFourToThreeAndTakesTheKeyboard) {
  startWindow({"--scale=1", "--time-scale=10"});
  const Geometry start = geometry();
  EXPECT_EQ(start.width, 640);
  EXPECT_EQ(start.height, 480);
  EXPECT_EQ(pictureText(screen(), start), screenOf({kPrompt1, kPrompt2}))
      << "the text display found at start";

  ASSERT_TRUE(typed("x", kHello));
  ASSERT_TRUE(typed("3", "Press a key."));
  const std::vector<std::string> firstScene =
      screenOf({kHello, "3", "", "", "No...not a 3...", "Press a key."});
  EXPECT_EQ(pictureText(screen(), geometry()), firstScene);

  // Wider than 4:3: the picture keeps its shape between black bars.
  xdotool({"windowsize", "--sync", window_, "1000", "480"});
  const Geometry wide = geometry();
  ASSERT_EQ(wide.width, 1000);
  const ScreenDump dump = screen();
  EXPECT_EQ(pictureText(dump, wide), firstScene);
  const SDL_Rect picture = WindowHost::pictureRect(wide.width, wide.height);
  EXPECT_EQ(picture.w, 640);
  EXPECT_EQ(picture.x, 180);
  size_t lit = 0;
  for (int y = 0; y < wide.height; ++y)
    for (int x = 0; x < wide.width; ++x)
      if (x < picture.x || x >= picture.x + picture.w)
        lit += dump.at(wide.x + x, wide.y + y) != kBlack;
  EXPECT_EQ(lit, 0u) << "the bars beside the picture are black";

  // Print Screen saves the picture, Alt+Enter switches to full screen and
  // back; neither is a key for the program, which still waits.
  xdotool({"key", "Print"});
  xdotool({"key", "alt+Return"});
  xdotool({"key", "alt+Return"});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(lastText(), "Press a key.");
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (std::regex_match(entry.path().filename().string(),
                         std::regex("zimbrook-[0-9]{8}-[0-9]{6}\\.png")))
      shots.push_back(entry.path());
  ASSERT_EQ(shots.size(), 1u) << "Print Screen saved no picture in the current folder";
  EXPECT_EQ(screenText(shots[0], kLightGrey), firstScene);
  EXPECT_EQ(title(), "Saved " + shots[0].filename().string())
      << "in the current folder, the title names the picture alone";

  ASSERT_TRUE(typed("a", "I hate 3's."));
  // A flood of keys during the pauses: the queue keeps 15 and drops the
  // rest, and the next wait takes the first of them.
  xdotool({"type", "--delay", "1", std::string(80, 'k')});
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && zimbrook_.running() &&
         lastText().find('_') == std::string::npos)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(lastText().substr(0, 1), "_") << "the dying line did not start";
  zimbrook_.sendSignal(SIGTERM);
  const ChildResult result = zimbrook_.wait(20s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  const auto run = withCountsMasked(texts());
  ASSERT_FALSE(run.empty());
  const std::vector<std::string> expected = concat(
      kUpToGate, {"3", "", "", "No...not a 3...", "Press a key.", "I hate 3's.",
                  "I really hate 3's.", "I hate them so much I'm going to die...",
                  "When the line reaches the end of the screen, I'm dead.", "Press a key.", ""});
  ASSERT_GT(run.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(run.begin(), run.begin() + expected.size()), expected);
}

// A desktop matches a window to its menu entry by the window's class, and
// shows the window's own icon in its title bar and task switcher.
TEST_F(WindowE2e, TheWindowIsKnownByItsMenuEntrysNameAndShowsItsIcon) {
  startWindow({"--scale=1", "--mute"});
  Display* display = XOpenDisplay(display_.c_str());
  ASSERT_NE(display, nullptr);
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display, static_cast<::Window>(std::stoul(window_)), &hint), 0);
  const std::string name = hint.res_name, windowClass = hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  XCloseDisplay(display);
  EXPECT_EQ(name, ZIMBROOK_APP_ID);
  EXPECT_EQ(windowClass, ZIMBROOK_APP_ID);

  // The menu's 64x64 icon, as the build drew it, opaque.
  int width = 0, height = 0;
  std::vector<uint32_t> drawn;
  std::string error;
  ASSERT_TRUE(readPng(besideThisProgram("../data/icons/64x64/apps/" ZIMBROOK_APP_ID ".png"), width,
                      height, drawn, &error))
      << error;
  ASSERT_EQ(width, 64);
  const auto icon = windowProperty("_NET_WM_ICON", XA_CARDINAL);
  ASSERT_TRUE(icon) << "the window has no icon";
  ASSERT_EQ(icon->numbers.size(), 2 + drawn.size());
  EXPECT_EQ(icon->numbers[0], 64u);
  EXPECT_EQ(icon->numbers[1], 64u);
  size_t differ = 0;
  for (size_t i = 0; i < drawn.size(); ++i)
    differ += (icon->numbers[2 + i] & 0xFFFFFFFFu) != (0xFF000000u | drawn[i]);
  EXPECT_EQ(differ, 0u) << "pixels of the window's icon that are not the menu's";
  // Not blank: the yellow digit and the red line are in it.
  EXPECT_NE(std::count(drawn.begin(), drawn.end(), 0xFFFF55u), 0);
  EXPECT_NE(std::count(drawn.begin(), drawn.end(), 0xFF5555u), 0);
}

// Started from a menu, nobody reads standard error: the title says where
// the picture went, or why it could not go there, for a few seconds.
TEST_F(WindowE2e, PrintScreenSaysInTheTitleWhereThePictureWentOrWhyNot) {
  const fs::path pictures = home() / "Pictures";
  fs::create_directories(home() / ".config");
  fs::create_directory(pictures);
  std::ofstream(home() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
  chmod(pictures.c_str(), 0555);
  startWindow({"--scale=1", "--time-scale=10", "--mute"}, ChildOutput::Pipe, /*asOwner=*/true);
  if (IsSkipped()) return;
  auto picturesIn = [](const fs::path& folder) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      count += entry.path().extension() == ".png";
    return count;
  };

  xdotool({"key", "Print"});
  EXPECT_EQ(waitForTitle("Could not save.*"),
            "Could not save the screenshot: ~/Pictures: Permission denied");
  EXPECT_EQ(picturesIn(pictures) + picturesIn(dir_), 0u);

  chmod(pictures.c_str(), 0755);
  xdotool({"key", "Print"});
  const std::string saved = waitForTitle("Saved .*");
  const auto seen = std::chrono::steady_clock::now();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(saved, m, std::regex("Saved ~/Pictures/(zimbrook-[0-9]{8}-[0-9]{6}\\.png)")))
      << saved;
  ASSERT_TRUE(fs::exists(pictures / m[1].str())) << "no " << m[1] << " in the pictures folder";
  EXPECT_EQ(screenText(pictures / m[1].str(), kLightGrey), screenOf({kPrompt1, kPrompt2}));
  EXPECT_EQ(picturesIn(dir_), 0u) << "a picture in the current folder too";

  // Then the window's name again: about four seconds after the last message.
  EXPECT_EQ(waitForTitle("Zimbrook", 10s), "Zimbrook");
  const auto shown = std::chrono::steady_clock::now() - seen;
  EXPECT_GT(shown, 3s);
  EXPECT_LT(shown, 6s);
  EXPECT_EQ(lastText(), kPrompt2) << "Print Screen is no key for the program";
  zimbrook_.sendSignal(SIGTERM);
  const ChildResult result = zimbrook_.wait(20s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_NE(result.err.find("Permission denied"), std::string::npos)
      << "standard error has the failure too: " << result.err;
}

TEST_F(WindowE2e, ClosingTheWindowEndsTheRunAtOnce) {
  startWindow({"--scale=1", "--time-scale=10"});
  ASSERT_TRUE(typed("x", kHello));
  ASSERT_TRUE(typed("3", "Press a key."));
  closeWindow();
  const ChildResult result = zimbrook_.wait(10s, /*keepInputOpen=*/true);
  ASSERT_FALSE(result.timedOut) << "still running after its window was closed";
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_EQ(lastText(), "Press a key.");
}

#ifdef ZIMBROOK_WITH_VIDEO
// Closed with a video recording, the window goes and the file is finished
// whole.
TEST_F(WindowE2e, ClosingTheWindowLeavesAWholeVideo) {
  const fs::path video = dir_ / "run.mp4";
  startWindow({"--scale=1", "--time-scale=10", "--video=" + video.string()});
  ASSERT_TRUE(typed("x", kHello));
  ASSERT_TRUE(typed("3", "Press a key."));
  closeWindow();
  const ChildResult result = zimbrook_.wait(60s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  expectVideoToTheFirstWait(video);
}
#endif

// Started from a desktop's menu, standard output is /dev/null or a socket
// of the desktop's log: the window is the console, so a break in a typed
// line is reported there and waits for a key. Only a file or a pipe takes
// the report instead, and the window closes at once.
struct ConsoleCase {
  const char* name;
  ChildOutput output;
  bool reportInTheWindow;
};

class WindowConsole : public WindowE2e, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(WindowConsole, ABreakInATypedLineIsReportedWhereTheUserSeesIt) {
  const ConsoleCase& c = GetParam();
  const ScriptModel model = modelRun({});
  startWindow({"--scale=1", "--time-scale=20", "--mute"}, c.output);
  // Each wait's keys once the script has come to it, up to the launch line.
  for (size_t i = 0; i + 1 < model.waits.size(); ++i) {
    const ScriptModel::Wait& wait = model.waits[i];
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (texts().size() < wait.linesBefore && zimbrook_.running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(texts().size(), wait.linesBefore) << "never came to " << wait.name;
    if (wait.name == "launch line") break;
    std::this_thread::sleep_for(50ms);
    const size_t next = model.waits[i + 1].keysBefore;
    xdotool({"type", "--delay", "20", model.keys.substr(wait.keysBefore, next - wait.keysBefore)});
  }
  xdotool({"type", "--delay", "20", "Laun"});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "ctrl+c"});
  if (c.reportInTheWindow) {
    // The report stays on the screen until a key.
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(zimbrook_.running()) << "the window closed without waiting for a key";
    xdotool({"key", "q"});
  }
  const ChildResult result = zimbrook_.wait(20s, /*keepInputOpen=*/true);
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  const auto run = texts();
  ASSERT_GE(run.size(), 2u);
  if (c.reportInTheWindow) {
    EXPECT_EQ(run[run.size() - 2], "Type here: Laun*Break*");
    EXPECT_EQ(run.back(), "Hit any key to return to system");
    EXPECT_EQ(result.out, "");
  } else {
    EXPECT_EQ(result.out, "*Break*\n");
    EXPECT_EQ(std::count(run.begin(), run.end(), "Hit any key to return to system"), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    E2e, WindowConsole,
    ::testing::Values(ConsoleCase{"OutputOnDevNull", ChildOutput::DevNull, true},
                      ConsoleCase{"OutputOnASocket", ChildOutput::Socket, true},
                      ConsoleCase{"OutputOnAPipe", ChildOutput::Pipe, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The X server killed under the window: the run ends through its normal
// end, with a message, and what it was writing is whole.
TEST_F(WindowE2e, TheDesktopGoingAwayEndsTheRunAndKeepsItsOutputs) {
  const fs::path wav = dir_ / "run.wav";
  // The process ends inside Xlib's call with its threads as they are, which
  // ThreadSanitizer would otherwise report as leaked.
  const char* tsan = getenv("TSAN_OPTIONS");
  setenv("TSAN_OPTIONS", ((tsan ? std::string(tsan) + ":" : "") + "report_thread_leaks=0").c_str(),
         1);
  startWindow({"--scale=1", "--time-scale=10", "--mute", "--wav=" + wav.string(),
               "--snapshots=" + snapshotDir().string()});
  ASSERT_TRUE(typed("x", kHello));
  xvfb_.process().sendSignal(SIGKILL);
  const ChildResult result = zimbrook_.wait(20s, /*keepInputOpen=*/true);
  ASSERT_FALSE(result.timedOut) << "still running after its desktop went away";
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
  EXPECT_EQ(result.err,
            "zimbrook: the desktop went away (the X server closed the connection); the run ends\n");
  EXPECT_EQ(lastText(), kHello);
  std::string error;
  const auto sound = readWav(wav.string(), &error);
  ASSERT_TRUE(sound) << error;
  EXPECT_GT(sound->samples.size(), 0u);
  const auto names = snapshotNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(screenText(snapshotDir() / names.back(), kLightGrey), screenOf({kHello}));
}

// The sound device unplugged during the run: a message, and the run plays
// on without it.
TEST_F(WindowE2e, LosingTheSoundDevicePlaysOnSilently) {
  startFreshRun();
  Machine& m = zimbrook::run().machine;
  WindowHost host;
  std::string error;
  ASSERT_TRUE(host.open({1, false, false, 1.0}, &error)) << error;
  m.clock.start(1.0, 0.0);
  SpeakerFanOut listeners;
  ::testing::internal::CaptureStderr();
  host.start(m, listeners);
  std::thread unplug([&] {
    std::this_thread::sleep_for(200ms);
    SDL_Event removed{};
    removed.type = SDL_AUDIODEVICEREMOVED;
    removed.adevice.which = 2;
    SDL_PushEvent(&removed);
    SDL_PushEvent(&removed);
    std::this_thread::sleep_for(300ms);
    host.scriptEnded();
  });
  host.run(m);
  unplug.join();
  host.close();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "zimbrook: the sound device went away; playing on silently\n");
}

// --- The looks ------------------------------------------------------------------

// Room for the picture at 4 pixels a line: 1867x1400.
class WindowLookE2e : public WindowE2e {
 protected:
  WindowLookE2e() { screenSize_ = "2048x1536x24"; }

  // The window's picture at its box, as drawn.
  static std::vector<uint32_t> shown(const ScreenDump& dump, const Geometry& window,
                                     const SDL_Rect& box) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < box.h; ++y)
      for (int x = 0; x < box.w; ++x)
        pixels.push_back(dump.at(window.x + box.x + x, window.y + box.y + y));
    return pixels;
  }
};

// The window of the monitor look draws what the CPU's definition does, at
// 2 and 4 output pixels a line (without scan lines, and with them) and at
// --scale=2, within a few steps of 255 in any channel: the GPU rounds in
// its own way.
TEST_F(WindowLookE2e, TheMonitorLookIsItsDefinitionDrawnOnTheGpu) {
  startWindow({"--look=monitor", "--scale=1", "--time-scale=10"});
  const std::vector<uint32_t> picture = printScreen();
  ASSERT_EQ(picture.size(), 640u * 350u) << "Print Screen keeps the 640x350 picture";
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{934, 700}, Case{1280, 960}, Case{1867, 1400}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const Geometry window = resized(c.width, c.height);
    const SDL_Rect box = WindowHost::pictureRect(window.width, window.height);
    const ScreenDump dump = screen();
    const std::vector<uint32_t> drawn = shown(dump, window, box);
    const std::vector<uint32_t> expected = monitor::draw(picture, box.w, box.h);
    int worst = 0;
    size_t off = 0, lit = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      int most = 0;
      for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>((drawn[i] >> shift) & 0xff) -
                                       static_cast<int>((expected[i] >> shift) & 0xff)));
      worst = std::max(worst, most);
      off += most > 2;
      lit += expected[i] != 0;
    }
    EXPECT_LE(worst, 4) << "the most any channel is off";
    EXPECT_LT(off, drawn.size() / 1000) << "pixels off by more than 2";
    EXPECT_GT(lit, drawn.size() / 50) << "the text is lit";
    // The bars stay black.
    size_t barsLit = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x)
        if (x < box.x || x >= box.x + box.w || y < box.y || y >= box.y + box.h)
          barsLit += dump.at(window.x + x, window.y + y) != kBlack;
    EXPECT_EQ(barsLit, 0u);
  }
  closeWindow();
  const ChildResult result = zimbrook_.wait(20s);
  EXPECT_EQ(result.err.find("monitor look"), std::string::npos) << result.err;
}

// Sharp is the picture as it always was: each window pixel is the picture's
// pixel under its middle, exactly, whether asked for or by default.
class WindowSharpE2e : public WindowLookE2e, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowSharpE2e, ShowsEachPixelOfThePictureUnderItsMiddleExactly) {
  startWindow({GetParam(), "--scale=1", "--time-scale=10"});
  const std::vector<uint32_t> picture = printScreen();
  ASSERT_EQ(picture.size(), 640u * 350u);
  const Geometry window = resized(1000, 700);
  const SDL_Rect box = WindowHost::pictureRect(window.width, window.height);
  const std::vector<uint32_t> drawn = shown(screen(), window, box);
  size_t differ = 0;
  for (int y = 0; y < box.h; ++y)
    for (int x = 0; x < box.w; ++x) {
      const size_t from = static_cast<size_t>((2 * y + 1) * 350 / (2 * box.h)) * 640 +
                          static_cast<size_t>((2 * x + 1) * 640 / (2 * box.w));
      differ += drawn[static_cast<size_t>(y) * box.w + x] != picture[from];
    }
  EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(WindowLookE2e, WindowSharpE2e,
                         ::testing::Values("--look=sharp", "--mute"));

// Without OpenGL (an X server without GLX) the window still opens, says
// why once, and shows the picture sharp.
class WindowWithoutOpenGlE2e : public WindowE2e {
 protected:
  WindowWithoutOpenGlE2e() { serverOptions_ = {"-extension", "GLX"}; }
};

TEST_F(WindowWithoutOpenGlE2e, TheMonitorLookFallsBackToSharpAndSaysSo) {
  startWindow({"--look=monitor", "--scale=1", "--mute"});
  EXPECT_EQ(pictureText(screen(), geometry()), screenOf({kPrompt1, kPrompt2}));
  closeWindow();
  const ChildResult result = zimbrook_.wait(20s);
  // Once, first; a sanitizer's summary may follow.
  EXPECT_TRUE(result.err.starts_with(
      "zimbrook: no monitor look (GLX is not supported); showing the picture sharp\n"))
      << result.err;
  EXPECT_EQ(result.err.find("no monitor look", result.err.find('\n')), std::string::npos)
      << result.err;
}

// --- Where the picture goes -----------------------------------------------------

TEST(WindowPicture, KeepsFourToThreeCentredInAnyWindow) {
  struct Case {
    int width, height;
    SDL_Rect picture;
  };
  const std::vector<Case> cases = {
      {640, 480, {0, 0, 640, 480}},
      {1280, 960, {0, 0, 1280, 960}},
      {1000, 480, {180, 0, 640, 480}},
      {640, 1000, {0, 260, 640, 480}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {641, 481, {0, 0, 641, 480}},
      {1, 1, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    const SDL_Rect r = WindowHost::pictureRect(c.width, c.height);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.w, r.h}),
              (std::vector<int>{c.picture.x, c.picture.y, c.picture.w, c.picture.h}))
        << c.width << "x" << c.height;
  }
}

TEST(WindowPicture, ScreenshotsAreNamedByTheirTime) {
  EXPECT_TRUE(std::regex_match(WindowHost::screenshotName(),
                               std::regex("zimbrook-[0-9]{8}-[0-9]{6}\\.png")));
}

}  // namespace
}  // namespace zimbrook
