// The terminal display, end to end: the real binary in a real terminal
// emulator (tmux), keys sent through it, and what it shows read back from
// its screen, colours included. A small shell script around the binary
// notes the terminal's modes before and after and the exit status, so every
// end can be checked for giving the terminal back as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/pc_keys.h"
#include "host/terminal/terminal_probe.h"
#include "support/e2e_fixture.h"
#include "support/script_model.h"

namespace zimbrook {
namespace {

const std::string kTmux = "/usr/bin/tmux";

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  return lines;
}

// The code points of a UTF-8 row; a malformed byte counts as one.
std::u32string codePoints(std::string_view utf8) {
  std::u32string out;
  while (!utf8.empty()) {
    char32_t cp = U'?';
    const size_t length = decodeUtf8(utf8, cp);
    out.push_back(length == 0 ? U'?' : cp);
    utf8.remove_prefix(length == 0 ? 1 : length);
  }
  return out;
}

bool isBraille(char32_t cp) { return cp >= 0x2800 && cp <= 0x28FF; }

std::string trimmed(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

class TerminalE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (access(kTmux.c_str(), X_OK) != 0) GTEST_SKIP() << "needs tmux (tools/setup.sh installs it)";
    socketBase_ = "zimbrook-e2e-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::ofstream(dir_ / "tmux.conf") << "set -g default-terminal tmux-256color\n"
                                         "set -g remain-on-exit on\n"
                                         "set -g status off\n"
                                         "set -g escape-time 0\n";
    // Notes the modes and the exit status around the run.
    std::ofstream(dir_ / "run.sh") << "stty -g > \"$ZDIR/modes-before\"\n"
                                      "\"$@\" 2> \"$ZDIR/stderr\"\n"
                                      "echo $? > \"$ZDIR/status.tmp\"\n"
                                      "stty -g > \"$ZDIR/modes-after\"\n"
                                      "mv \"$ZDIR/status.tmp\" \"$ZDIR/status\"\n"
                                      // A dead pane shows no cursor: this
                                      // one lives on to be looked at.
                                      "exec sleep 600\n";
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
    E2eTest::TearDown();
  }

  ChildResult tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-L", socket_, "-f", (dir_ / "tmux.conf").string()});
    return runChild(kTmux, arguments, "", 20s);
  }

  // Starts Zimbrook in a terminal of `columns` x `rows`, ending the one
  // started before. Each gets a server of its own: one that is still
  // shutting down must not be asked for the next.
  void start(int columns, int rows, std::vector<std::string> extra = {},
             const std::string& timeScale = "20", bool waitForPrompt = true) {
    if (started_) tmux({"kill-server"});
    started_ = false;
    fs::remove(dir_ / "status");
    socket_ = socketBase_ + "-" + std::to_string(++servers_);
    std::vector<std::string> command = {"new-session",
                                        "-d",
                                        "-s",
                                        "z",
                                        "-x",
                                        std::to_string(columns),
                                        "-y",
                                        std::to_string(rows),
                                        "-e",
                                        "ZDIR=" + dir_.string(),
                                        "-e",
                                        "COLORTERM=truecolor",
                                        "sh",
                                        (dir_ / "run.sh").string(),
                                        kBinary,
                                        "--display=terminal",
                                        "--time-scale=" + timeScale,
                                        "--transcript=" + transcriptPath().string()};
    // The characters go as UTF-8, which tmux shows, whatever locale the
    // tests run in.
    command.insert(command.begin() + 1, {"-e", "LC_ALL=C.UTF-8"});
    command.insert(command.end(), extra.begin(), extra.end());
    for (const std::string& variable : extraEnvironment_)
      command.insert(command.begin() + 1, {"-e", variable});
    // In a shell with job control, the run is a job typed at its prompt.
    std::string typedCommand;
    if (inShell_) {
      const auto run = std::find(command.begin(), command.end(), "sh");
      for (auto it = run; it != command.end(); ++it) typedCommand += "'" + *it + "' ";
      command.erase(run, command.end());
      command.insert(command.end(), {"-e", "PS1=$ ", "bash", "--norc", "--noprofile", "-i"});
    }
    const ChildResult result = tmux(command);
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
    started_ = true;
    if (inShell_) sendBytes(typedCommand + "\r");
    if (!waitForPrompt) return;
    ASSERT_TRUE(waitForLine(kPrompt2)) << "the calibration prompt never came\n" << screenText();
  }

  // Waits for the transcript's last line to read `text` (or, with
  // `ending`, to end with it).
  bool waitForLine(const std::string& text, std::chrono::seconds limit = 60s, bool ending = false) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string last = lastText();
      if (ending ? last.ends_with(text) : last == text) return settled();
      if (ended()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Waits until the transcript has `count` lines.
  bool waitForLines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (texts().size() >= count) return settled();
      if (ended()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // A few frames, so the last change is on the terminal.
  static bool settled() {
    std::this_thread::sleep_for(150ms);
    return true;
  }

  bool ended() const { return fs::exists(dir_ / "status"); }

  // Waits for the run to end and returns its exit status.
  int exitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (!ended()) return -1;
    return std::stoi(readFile(dir_ / "status"));
  }

  // The terminal's screen, one string per row; with `colours`, with the
  // SGR sequences tmux keeps for them.
  std::vector<std::string> screen(bool colours = false) {
    std::vector<std::string> arguments = {"capture-pane", "-p", "-t", "z"};
    if (colours) arguments.insert(arguments.begin() + 1, "-e");
    const ChildResult result = tmux(arguments);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.describe() << result.err;
    return splitLines(result.out);
  }
  std::string screenText() {
    std::string all;
    for (const std::string& row : screen()) all += row + "\n";
    return all;
  }

  // The emulated screen's rows as the terminal shows them, trailing spaces
  // removed: the 25 rows at `top`, 80 columns from `left`.
  std::vector<std::string> picture(int top = 0, int left = 0) {
    const auto rows = screen();
    std::vector<std::string> out;
    for (int r = top; r < top + 25; ++r) {
      std::string row = r < static_cast<int>(rows.size()) ? rows[r] : "";
      out.push_back(trimmed(row.size() > static_cast<size_t>(left) ? row.substr(left) : ""));
    }
    return out;
  }

  // The terminal's cursor: "column row", from 0.
  std::string cursorPlace() { return paneFormat("#{cursor_x} #{cursor_y}"); }

  std::string paneState() { return paneFormat("#{alternate_on} #{cursor_flag}"); }

  // Bytes as the terminal's keyboard sends them.
  void sendBytes(const std::string& bytes) {
    std::vector<std::string> arguments = {"send-keys", "-t", "z", "-H"};
    for (const unsigned char b : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      arguments.push_back(hex);
    }
    tmux(arguments);
  }
  // Typed one key at a time, as a person types.
  void type(const std::string& text) {
    for (const char c : text) {
      sendBytes(std::string(1, c));
      std::this_thread::sleep_for(30ms);
    }
  }
  // Keys by tmux's names (Left, Home, C-c ...), which it sends as the
  // terminal it emulates would.
  void press(const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
      tmux({"send-keys", "-t", "z", key});
      std::this_thread::sleep_for(30ms);
    }
  }

  // The program: the last of the pane's shell's line of children (the
  // shell script's child; 0: none).
  pid_t programPid() {
    std::string pid = paneFormat("#{pane_pid}");
    for (bool first = true;; first = false) {
      const std::string children = readFile("/proc/" + pid + "/task/" + pid + "/children");
      if (children.empty()) return first ? 0 : std::stoi(pid);
      pid = children.substr(0, children.find(' '));
    }
  }

  std::string paneFormat(const std::string& format) {
    const ChildResult result = tmux({"display-message", "-p", "-t", "z", format});
    return trimmed(result.out.substr(0, result.out.find('\n')));
  }

  // The pane's terminal modes now, as `stty -g` gives them.
  std::string paneModes() {
    const ChildResult result =
        runChild("/usr/bin/stty", {"-g", "-F", paneFormat("#{pane_tty}")}, "", 10s);
    return result.out;
  }

  // Waits for tmux to show `state` ("alternate screen on, cursor shown":
  // "1 1", ...).
  bool waitForPaneState(const std::string& state) {
    for (int i = 0; i < 200; ++i) {
      if (paneState() == state) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits for the process to be stopped (by a signal) or running again.
  static bool waitForStopped(pid_t pid, bool stopped) {
    for (int i = 0; i < 1000; ++i) {
      const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t state = stat.rfind(')');
      if (state != std::string::npos && state + 2 < stat.size() &&
          (stat[state + 2] == 'T') == stopped)
        return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Once the run has ended: the terminal as it was before it.
  void expectTerminalGivenBack() {
    EXPECT_EQ(readFile(dir_ / "modes-after"), readFile(dir_ / "modes-before"))
        << "the terminal's modes were not restored";
    // tmux reads the program's last output on its own time.
    EXPECT_TRUE(waitForPaneState("0 1")) << "the alternate screen is still on or the cursor hidden";
  }

  // Plays from the calibration to the gate.
  void toTheGate() {
    type("x");
    ASSERT_TRUE(waitForLine(kHello)) << screenText();
  }

  // Plays the run `model` describes up to its wait `target`: each wait's
  // keys typed once the transcript shows it has come.
  void playTo(const ScriptModel& model, const ScriptModel::Wait& target) {
    for (size_t i = 0; i < model.waits.size() && &model.waits[i] != &target; ++i) {
      const auto& wait = model.waits[i];
      ASSERT_TRUE(waitForLines(wait.linesBefore)) << wait.name << "\n" << screenText();
      type(model.keys.substr(wait.keysBefore, model.waits[i + 1].keysBefore - wait.keysBefore));
    }
    ASSERT_TRUE(waitForLines(target.linesBefore)) << target.name << "\n" << screenText();
  }

  std::string socketBase_, socket_;
  int servers_ = 0;
  bool started_ = false;
  bool inShell_ = false;
  // NAME=value for the program's environment.
  std::vector<std::string> extraEnvironment_;
};

TEST_F(TerminalE2e, ShowsTheTextDisplayAndTheGraphicsDisplayInCells) {
  start(80, 25);
  EXPECT_EQ(picture(), screenOf({kPrompt1, kPrompt2})) << "the text display found at start";
  // Light grey on black, as 24-bit colour.
  const auto coloured = screen(true);
  ASSERT_FALSE(coloured.empty());
  EXPECT_NE(coloured[0].find("38;2;170;170;170"), std::string::npos) << coloured[0];

  toTheGate();
  EXPECT_EQ(picture(), screenOf({kHello})) << "text the program printed shows as characters";
  type("3");
  ASSERT_TRUE(waitForLine("Press a key."));
  type("a");
  ASSERT_TRUE(waitForLine("Press a key.", 60s));
  type("b");
  // The dying line: underscores drawn along a row of cells.
  ASSERT_TRUE(waitForLine("No...no...I cannot die!  I must stay alive!"));
  const auto rows = picture();
  bool line = false;
  for (const std::string& row : rows) line = line || row.find(std::string(40, '_')) == 0;
  EXPECT_TRUE(line) << screenText();
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
}

// The polka dots, one braille dot each where the snapshot has its pixel.
TEST_F(TerminalE2e, PolkaDotsAreBrailleDotsWhereTheyFall) {
  // Slower than the other runs: the dots stay up only for seven seconds.
  start(80, 25, {"--snapshots=" + snapshotDir().string()}, "5");
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& muahaha = model.wait("noise");
  // Up to the dots, then the line after them.
  for (size_t i = 0; &model.waits[i] != &muahaha; ++i) {
    const auto& wait = model.waits[i];
    ASSERT_TRUE(waitForLines(wait.linesBefore)) << wait.name << "\n" << screenText();
    type(model.keys.substr(wait.keysBefore, model.waits[i + 1].keysBefore - wait.keysBefore));
  }
  ASSERT_TRUE(waitForLine("Muahaha!  Stay if you dare, and retreat if you're a coward!"));
  const auto cells = screen();
  press({"C-\\"});
  ASSERT_EQ(exitStatus(), 0);

  // The last snapshot is the screen as the run ended: the dots as they
  // stood.
  const auto names = snapshotNames();
  ASSERT_FALSE(names.empty());
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  std::string error;
  ASSERT_TRUE(readPng((snapshotDir() / names.back()).string(), width, height, rgb, &error))
      << error;
  ASSERT_EQ(width * height, 640 * 350);
  size_t dots = 0, shown = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      // Dots over text are not braille: the rows of the scene's texts.
      const int row = y / 14, column = x / 8;
      if (rgb[y * 640 + x] == kBlack || row >= static_cast<int>(cells.size())) continue;
      const std::u32string cps = codePoints(cells[row]);
      if (column >= static_cast<int>(cps.size()) || !isBraille(cps[column])) continue;
      // Braille dots: columns of 4 pixels, rows of 3, 4, 3 and 4.
      const int dotRow = ((y % 14) * 4 + 3) / 14;
      const int dotColumn = (x % 8) / 4;
      static constexpr int kBit[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
      ++dots;
      shown += ((cps[column] - 0x2800) & kBit[dotColumn][dotRow]) != 0;
    }
  EXPECT_GT(dots, 50u) << "most dots fall outside the text\n" << screenText();
  EXPECT_EQ(shown, dots) << "each dot's pixel is a braille dot at its place";
  expectTerminalGivenBack();
}

// A typed line edited with the cursor keys gives what the same line typed
// plainly gives in a piped run; Ctrl+C in a line breaks the program, and its
// report stays on the normal screen after the run.
TEST_F(TerminalE2e, EditsALineAndBreaksOne) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& launch = model.wait("launch line");

  start(80, 25);
  playTo(model, launch);
  type("Launch Alpha Routinx");
  press({"BSpace"});
  type("e");
  press({"C-Left", "C-Left", "IC"});
  type("Big ");
  // A cursor key ends insert mode: the L overwrites.
  press({"Left", "Left", "Left", "Left", "DC", "DC", "DC", "DC", "Home"});
  type("L");
  press({"Enter"});
  // What follows the line, up to the next wait.
  ASSERT_TRUE(waitForLines(model.after(launch).linesBefore)) << screenText();
  const std::vector<std::string> typed = texts();
  press({"C-\\"});
  ASSERT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();

  // The piped run with the same line typed plainly.
  expectAsPiped(model, launch, "Launch Alpha Routine", typed);

  // Ctrl+C at the same line, in a fresh terminal.
  start(80, 25);
  playTo(model, launch);
  type("Launch");
  press({"C-c"});
  ASSERT_TRUE(waitForLine("*Break*", 20s, /*ending=*/true)) << screenText();
  // The report waits for a key on the display found at start.
  type(" ");
  ASSERT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
  const std::string after = screenText();
  EXPECT_NE(after.find("*Break*"), std::string::npos) << "the report is left on the normal screen\n"
                                                      << after;
}

// tmux answers for itself, and takes no images: the graphics display is
// cells there (as every test here shows), and images asked for are
// refused before the run starts, the terminal left as it was.
TEST_F(TerminalE2e, ImagesAskedForWhereTmuxCannotShowThemAreRefused) {
  for (const char* asked : {"sixel", "kitty"}) {
    SCOPED_TRACE(asked);
    ASSERT_NO_FATAL_FAILURE(start(80, 25, {std::string("--terminal-graphics=") + asked}, "20",
                                  /*waitForPrompt=*/false));
    EXPECT_EQ(exitStatus(), 1);
    const std::string err = readFile(dir_ / "stderr");
    EXPECT_NE(err.find(std::string("cannot show the picture with --terminal-graphics=") + asked),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(transcriptPath()) && !texts().empty()) << "the run never started";
    expectTerminalGivenBack();
  }
}

// Keys that come together are type-ahead, however many: a line sent at once
// (an unbracketed paste, a terminal multiplexer's stuffing) and a burst of
// Backspaces all reach the program, past the PC's 15-key buffer.
TEST_F(TerminalE2e, KeysSentTogetherAllReachTheProgram) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& launch = model.wait("launch line");
  start(80, 25);
  playTo(model, launch);
  sendBytes("Launch Alpha Routine" + std::string(17, 'x'));
  sendBytes(std::string(17, '\x7f'));
  press({"Enter"});
  ASSERT_TRUE(waitForLines(model.after(launch).linesBefore)) << screenText();
  const std::vector<std::string> typed = texts();
  press({"C-\\"});
  ASSERT_EQ(exitStatus(), 0);

  expectAsPiped(model, launch, "Launch Alpha Routine", typed);
}

// Where the speaker is not heard (here: at another time scale), a key the
// line editor refuses also rings the terminal's bell.
TEST_F(TerminalE2e, ARefusedKeyRingsTheTerminalsBellWhereNoSoundIsHeard) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& launch = model.wait("launch line");
  start(80, 25);
  playTo(model, launch);
  const fs::path output = dir_ / "pane-output";
  tmux({"pipe-pane", "-o", "-t", "z", "cat > '" + output.string() + "'"});
  type("L");
  settled();
  EXPECT_EQ(readFile(output).find('\a'), std::string::npos) << "no bell before";
  // Up is no key of a typed line: refused.
  press({"Up"});
  settled();
  EXPECT_NE(readFile(output).find('\a'), std::string::npos) << "the refusal rang the bell";
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
}

// Over SSH the sound device is the far machine's: none is opened unless
// --sound asks for it.
TEST_F(TerminalE2e, OverSshNoSoundDeviceOpensUnlessAsked) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "--sound" : "no --sound");
    const fs::path played = dir_ / (asked ? "asked.raw" : "unasked.raw");
    std::vector<std::string> extra = {"--sound"};
    if (!asked) extra.clear();
    // The environment reaches the program through tmux's new session.
    extraEnvironment_ = {"SSH_CONNECTION=127.0.0.1 40000 127.0.0.1 22", "SDL_AUDIODRIVER=disk",
                         "SDL_DISKAUDIOFILE=" + played.string()};
    ASSERT_NO_FATAL_FAILURE(start(80, 25, extra, "1"));
    toTheGate();
    press({"C-\\"});
    EXPECT_EQ(exitStatus(), 0);
    const std::string err = readFile(dir_ / "stderr");
    if (asked) {
      EXPECT_TRUE(fs::exists(played) && fs::file_size(played) > 0) << "the device played";
    } else {
      EXPECT_FALSE(fs::exists(played) && fs::file_size(played) > 0) << "no device opened";
      EXPECT_NE(err.find("no sound over SSH"), std::string::npos) << err;
    }
  }
}

// Every end of a run gives the terminal back: the quit key, and the signals.
TEST_F(TerminalE2e, EveryEndGivesTheTerminalBack) {
  struct End {
    const char* name;
    int signal;  // 0: the quit key
    int status;
  };
  const std::vector<End> ends = {
      {"quit key", 0, 0},
      {"SIGINT", SIGINT, 0},
      {"SIGTERM", SIGTERM, 0},
      {"SIGHUP", SIGHUP, 0},
      {"SIGSEGV", SIGSEGV, 128 + SIGSEGV},
      {"SIGABRT", SIGABRT, 128 + SIGABRT},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    ASSERT_NO_FATAL_FAILURE(start(80, 25));
    ASSERT_NO_FATAL_FAILURE(toTheGate());
    if (end.signal == 0) {
      press({"C-\\"});
    } else {
      const pid_t program = programPid();
      ASSERT_GT(program, 0) << "no program under the shell";
      kill(program, end.signal);
    }
    const int status = exitStatus();
    // A crash ends as the crash would have without the terminal (a
    // sanitizer's report may end it first, with a status of its own).
    if (end.signal == SIGSEGV || end.signal == SIGABRT)
      EXPECT_NE(status, 0);
    else
      EXPECT_EQ(status, end.status);
    expectTerminalGivenBack();
  }
}

#ifdef ZIMBROOK_WITH_VIDEO
// The quit key with a video recording: the terminal is given back, and the
// file is whole.
TEST_F(TerminalE2e, TheQuitKeyLeavesAWholeVideo) {
  const fs::path video = dir_ / "run.mp4";
  start(80, 25, {"--video=" + video.string()});
  toTheGate();
  type("3");
  ASSERT_TRUE(waitForLine("Press a key."));
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
  expectVideoToTheFirstWait(video);
}
#endif

// A stop from outside gives the terminal back while the program is
// stopped; continued in the foreground, it takes the terminal again and
// draws everything afresh. Ctrl+Z stays the PC's key, so the stop comes
// as a shell's job control or `kill -TSTP` sends it.
TEST_F(TerminalE2e, AStopGivesTheTerminalBackAndContinuingTakesItAgain) {
  inShell_ = true;
  start(80, 25);
  toTheGate();
  const pid_t program = programPid();
  ASSERT_GT(program, 0);
  const std::string before = readFile(dir_ / "modes-before");
  const std::string raw = paneModes();
  ASSERT_NE(raw, before) << "the run's modes are raw";

  // The program alone: the job goes on (its shell script waits), so the
  // terminal stays the job's, in the modes it was given.
  kill(program, SIGTSTP);
  ASSERT_TRUE(waitForStopped(program, true));
  EXPECT_TRUE(waitForPaneState("0 1")) << "stopped, the normal screen and the cursor are back";
  EXPECT_EQ(paneModes(), before) << "stopped, the terminal's own modes are back";
  kill(program, SIGCONT);
  EXPECT_TRUE(waitForPaneState("1 0")) << "continued, the picture is back";
  settled();
  EXPECT_EQ(picture(), screenOf({kHello})) << "drawn afresh";
  EXPECT_EQ(paneModes(), raw);

  // Then the job: the shell's prompt on a clean screen, and `fg`. The
  // shell sees its job stop when the script does; the program is stopped
  // first, as a job of its own would have been by then.
  kill(program, SIGTSTP);
  ASSERT_TRUE(waitForStopped(program, true));
  EXPECT_TRUE(waitForPaneState("0 1"));
  kill(getpgid(program), SIGTSTP);  // the script, which leads the job
  for (int i = 0; i < 100 && screenText().find("Stopped") == std::string::npos; ++i)
    std::this_thread::sleep_for(20ms);
  const std::string stopped = screenText();
  EXPECT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("Hello."), std::string::npos) << "no picture left\n" << stopped;
  type("fg\r");
  EXPECT_TRUE(waitForPaneState("1 0")) << "in the foreground again, the picture is back";
  settled();
  EXPECT_EQ(picture(), screenOf({kHello}));
  // Raw again: a key reaches the program without Enter.
  type("3");
  EXPECT_TRUE(waitForLine("Press a key.")) << screenText();
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
}

// A terminal larger than the picture shows it centred; one too small asks
// for more room while the program goes on, and the picture comes back.
TEST_F(TerminalE2e, CentresThePictureAndAsksForRoom) {
  start(100, 31);
  EXPECT_EQ(picture(3, 10), screenOf({kPrompt1, kPrompt2}));
  tmux({"resize-window", "-t", "z", "-x", "60", "-y", "20"});
  settled();
  const std::string small = screenText();
  EXPECT_NE(small.find("Make the terminal at least 80x24"), std::string::npos) << small;
  // The program goes on meanwhile.
  type("x");
  ASSERT_TRUE(waitForLine(kHello));
  tmux({"resize-window", "-t", "z", "-x", "80", "-y", "25"});
  settled();
  EXPECT_EQ(picture(), screenOf({kHello}));
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
}

// The usual terminal of 80x24 plays: the text display's 24 rows about the
// cursor, the graphics display's 25 rows fitted into 24.
TEST_F(TerminalE2e, PlaysInTwentyFourRows) {
  start(80, 24);
  const auto firstRows = [](std::vector<std::string> rows) {
    rows.resize(24);
    return rows;
  };
  EXPECT_EQ(firstRows(picture()), firstRows(screenOf({kPrompt1, kPrompt2}))) << screenText();
  toTheGate();
  EXPECT_EQ(firstRows(picture()), firstRows(screenOf({kHello}))) << screenText();
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
}

// The line editor's cursor on the graphics display leaves the letter under
// it to be read, the terminal's own cursor on it, in insert mode and out.
TEST_F(TerminalE2e, LetterUnderTheEditingCursorShows) {
  const ScriptModel model = modelRun(ScriptChoices{});
  start(80, 25);
  playTo(model, model.wait("launch line"));
  type("Launch");
  settled();
  // Where the lowest row that shows `text` shows it (the scene's own text
  // is above the line typed): "column row".
  const auto rowOf = [this](const std::string& text) {
    const auto rows = screen();
    const std::u32string wanted = codePoints(text);
    for (size_t r = rows.size(); r-- > 0;)
      if (const size_t column = codePoints(rows[r]).find(wanted); column != std::string::npos)
        return std::to_string(column) + " " + std::to_string(r);
    return std::string("none");
  };
  const std::string start = rowOf("Launch");
  ASSERT_NE(start, "none") << screenText();
  const int column = std::stoi(start), row = std::stoi(start.substr(start.find(' ') + 1));
  const std::string onTheU = std::to_string(column + 2) + " " + std::to_string(row);
  press({"Home", "Right", "Right", "IC"});
  settled();
  EXPECT_EQ(rowOf("Launch"), start) << "insert mode\n" << screenText();
  EXPECT_EQ(cursorPlace(), onTheU);
  press({"IC"});
  settled();
  EXPECT_EQ(rowOf("Launch"), start) << "overwrite mode\n" << screenText();
  EXPECT_EQ(cursorPlace(), onTheU);
  press({"C-\\"});
  EXPECT_EQ(exitStatus(), 0);
  expectTerminalGivenBack();
}

// A terminal that answers none of the questions (a pseudo-terminal whose
// other end only reads): after the deadline the picture is cells, the
// questions were asked on the picture's own screen, which the first frame
// clears, and a key typed while they waited is not lost.
TEST_F(E2eTest, ATerminalThatNeverAnswersGetsCellsAfterTheDeadline) {
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int terminal = -1;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    const std::string transcript = "--transcript=" + transcriptPath().string();
    execl(kBinary.c_str(), kBinary.c_str(), "--display=terminal", "--time-scale=20", "--mute",
          transcript.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  using Clock = std::chrono::steady_clock;
  std::string shown;
  std::optional<Clock::time_point> asked, painted;
  bool typed = false;
  const auto start = Clock::now();
  while (Clock::now() - start < 30s) {
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) {
      char bytes[4096];
      const ssize_t n = read(terminal, bytes, sizeof bytes);
      if (n <= 0) break;
      shown.append(bytes, static_cast<size_t>(n));
    }
    if (!asked && shown.find(kTerminalQueries) != std::string::npos) asked = Clock::now();
    if (asked && !painted && shown.find("Hit a key") != std::string::npos) painted = Clock::now();
    // The calibration's key, typed while the questions wait.
    if (asked && !typed) {
      ASSERT_EQ(write(terminal, "x", 1), 1);
      typed = true;
    }
    if (painted && lastText() == kHello) break;
  }
  ASSERT_TRUE(asked) << "no questions asked";
  ASSERT_TRUE(painted) << "no picture drawn";
  const double waited = std::chrono::duration<double>(*painted - *asked).count();
  EXPECT_GE(waited, 0.19) << "the deadline was not waited for";
  EXPECT_LT(waited, 1.5) << "the deadline is a fifth of a second";
  EXPECT_EQ(lastText(), kHello) << "the key typed while the questions waited was lost";
  // Asked after the alternate screen came up; then cells, cleared first,
  // and nothing but cells.
  const size_t queries = shown.find(kTerminalQueries);
  EXPECT_LT(shown.find("\x1b[?1049h"), queries);
  const size_t cleared = shown.find("\x1b[2J", queries);
  EXPECT_LT(cleared, shown.find("Hit a key"));
  const std::string after = shown.substr(queries + kTerminalQueries.size());
  EXPECT_EQ(after.find("\x1bP"), std::string::npos) << "a sixel image";
  EXPECT_EQ(after.find("\x1b_G"), std::string::npos) << "a kitty image";
  ASSERT_EQ(write(terminal, "\x1c", 1), 1);
  fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
  int status = -1;
  for (int i = 0; i < 2000 && waitpid(child, &status, WNOHANG) == 0; ++i) {
    char drain[4096];
    while (read(terminal, drain, sizeof drain) > 0) {
    }
    std::this_thread::sleep_for(5ms);
  }
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zimbrook
