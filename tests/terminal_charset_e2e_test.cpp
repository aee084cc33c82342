// The terminal display in a terminal that is not UTF-8, end to end: the
// real binary on a pseudo-terminal under a Latin-1 locale (made for the
// test with localedef, so no root is needed), its output read raw, as such
// a terminal would take it, and the keys typed as its keyboard sends them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "machine/cp437.h"
#include "support/e2e_fixture.h"

extern char** environ;

namespace zimbrook {
namespace {

constexpr int kColumns = 80, kRows = 25;

// The screen of a Latin-1 terminal, as far as the program drives it: the
// cursor's place, erasing and text, with the VT100 line-drawing set shown
// as '~'-marked letters. Colours and modes are not kept. A byte of
// 0x80-0x9F is a C1 control there: it is counted, and breaks what it
// lands in.
class Latin1Screen {
 public:
  Latin1Screen() {
    for (auto& r : cells_) std::fill(std::begin(r), std::end(r), U' ');
  }

  void feed(std::string_view bytes) {
    for (const char ch : bytes) {
      const auto b = static_cast<uint8_t>(ch);
      if (b >= 0x80 && b <= 0x9F) {
        ++c1Bytes_;
        state_ = State::Text;
        continue;
      }
      switch (state_) {
        case State::Text: text(b); break;
        case State::Escape:
          if (b == '[') {
            state_ = State::Csi;
            parameters_.clear();
          } else {
            state_ = b == '(' || b == ')' ? State::Designate : State::Text;
            g1_ = b == ')';
          }
          break;
        case State::Designate:
          graphics_[g1_] = b == '0';
          state_ = State::Text;
          break;
        case State::Csi:
          if (b >= 0x40 && b <= 0x7E) {
            csi(static_cast<char>(b));
            state_ = State::Text;
          } else {
            parameters_ += static_cast<char>(b);
          }
          break;
      }
    }
  }

  // A row of the screen as UTF-8, trailing blanks cut.
  std::string row(int r) const {
    std::string out;
    for (int c = 0; c < kColumns; ++c) appendUtf8(out, cells_[r][c]);
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }
  int c1Bytes() const { return c1Bytes_; }

 private:
  enum class State { Text, Escape, Csi, Designate };

  void text(uint8_t b) {
    if (b == 0x1B) {
      state_ = State::Escape;
    } else if (b == 0x0E || b == 0x0F) {
      shifted_ = b == 0x0E;
    } else if (b == '\r') {
      column_ = 0;
    } else if (b == '\n') {
      row_ = std::min(row_ + 1, kRows - 1);
    } else if (b >= 0x20 && b != 0x7F) {
      const bool lines = graphics_[shifted_] && b >= 0x60 && b <= 0x7E;
      cells_[row_][column_] = lines ? U'\u2500' + b : b;
      column_ = std::min(column_ + 1, kColumns - 1);
    }
  }

  int parameter(size_t n, int fallback) const {
    std::stringstream s(parameters_);
    std::string part;
    for (size_t i = 0; std::getline(s, part, ';'); ++i)
      if (i == n) return part.empty() ? fallback : std::atoi(part.c_str());
    return fallback;
  }

  void csi(char final) {
    if (!parameters_.empty() && parameters_[0] == '?') return;  // modes
    if (final == 'H') {
      row_ = std::clamp(parameter(0, 1), 1, kRows) - 1;
      column_ = std::clamp(parameter(1, 1), 1, kColumns) - 1;
    } else if (final == 'C') {
      column_ = std::min(column_ + std::max(parameter(0, 1), 1), kColumns - 1);
    } else if (final == 'J' && parameter(0, 0) == 2) {
      for (auto& r : cells_) std::fill(std::begin(r), std::end(r), U' ');
    }
  }

  char32_t cells_[kRows][kColumns] = {};
  int row_ = 0, column_ = 0;
  State state_ = State::Text;
  std::string parameters_;
  bool graphics_[2] = {false, false};
  bool g1_ = false, shifted_ = false;
  int c1Bytes_ = 0;
};

class TerminalCharsetE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    const fs::path locales = dir_ / "locales";
    fs::create_directory(locales);
    if (access("/usr/bin/localedef", X_OK) != 0)
      GTEST_SKIP() << "needs localedef (package libc-bin) to make a Latin-1 locale";
    const ChildResult made = runChild(
        "/usr/bin/localedef",
        {"-i", "en_US", "-f", "ISO-8859-1", (locales / "en_US.ISO-8859-1").string()}, "", 60s);
    if (!made.exited || !fs::exists(locales / "en_US.ISO-8859-1"))
      GTEST_SKIP() << "cannot make a Latin-1 locale with localedef (the locale sources come "
                      "with the package locales, which tools/setup.sh installs): "
                   << made.describe() << " " << made.err;
    locales_ = locales;
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (reader_.joinable()) reader_.join();
    E2eTest::TearDown();
  }

  // Starts Zimbrook on a pseudo-terminal of 80x25 under the Latin-1 locale
  // with TERM=`term`; the output is kept as it comes.
  void start(const std::string& term) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      if (name != "LC_ALL" && name != "LC_CTYPE" && name != "LANG" && name != "LOCPATH" &&
          name != "TERM" && name != "COLORTERM")
        environment.emplace_back(entry);
    }
    environment.push_back("LOCPATH=" + locales_.string());
    environment.push_back("LC_ALL=en_US.ISO-8859-1");
    environment.push_back("TERM=" + term);
    const std::vector<std::string> arguments = {kBinary, "--display=terminal", "--mute",
                                                "--time-scale=20",
                                                "--transcript=" + transcriptPath().string()};
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const std::string errPath = (dir_ / "stderr").string();

    winsize size{};
    size.ws_row = kRows;
    size.ws_col = kColumns;
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, &size), 0) << std::strerror(errno);
    pid_ = fork();
    ASSERT_GE(pid_, 0) << std::strerror(errno);
    if (pid_ == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      ::close(master_);
      ::close(slave);
      ::close(err);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    ::close(slave);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO: the program and its terminal are gone
        const std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
        screen_.feed(std::string_view(buffer, static_cast<size_t>(n)));
      }
    });
  }

  void type(const std::string& bytes) {
    for (const char c : bytes) {
      ASSERT_EQ(::write(master_, &c, 1), 1);
      std::this_thread::sleep_for(30ms);
    }
  }

  // Waits for the transcript's last line to read `text`, past its first
  // `after` lines, then for a few frames to reach the terminal.
  bool waitForLine(const std::string& text, size_t after = 0) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto lines = texts();
      if (lines.size() > after && lines.back() == text) {
        std::this_thread::sleep_for(150ms);
        return true;
      }
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Waits for the run to end; its exit status, or -1.
  int exitStatus() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
      std::this_thread::sleep_for(10ms);
    }
    if (pid_ > 0) return -1;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }

  std::string output() {
    const std::lock_guard lock(mutex_);
    return output_;
  }
  std::string row(int r) {
    const std::lock_guard lock(mutex_);
    return screen_.row(r);
  }
  std::string screenText() {
    std::string all;
    for (int r = 0; r < kRows; ++r) all += row(r) + "\n";
    return all;
  }
  int c1Bytes() {
    const std::lock_guard lock(mutex_);
    return screen_.c1Bytes();
  }
  std::string stderrText() const {
    std::ifstream in(dir_ / "stderr");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path locales_;
  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
  Latin1Screen screen_;
};

// A Latin-1 é goes on from the calibration prompt (in UTF-8 it would begin
// a character that never ends, and be dropped) and the greeting shows; a
// terminal terminfo does not know is said, after the run, to have been
// drawn for as an ANSI one.
TEST_F(TerminalCharsetE2e, TypedLatin1GoesOnInATerminalTerminfoLacks) {
  start("nosuchterm");
  ASSERT_TRUE(waitForLine(kPrompt2)) << "the calibration prompt never came\n" << screenText();
  type("\xE9");
  ASSERT_TRUE(waitForLine(kHello)) << "é was not taken for a key\n" << screenText();
  EXPECT_EQ(row(0), kHello) << screenText();
  type("\x1c");  // the quit key
  ASSERT_EQ(exitStatus(), 0) << stderrText();
  const std::string out = output();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << "the alternate screen was never left";
  EXPECT_EQ(c1Bytes(), 0);
  EXPECT_NE(stderrText().find("zimbrook: TERM=nosuchterm is not described"), std::string::npos)
      << stderrText();
}

// On to the resurrection and the polka dots, on the graphics display: an é
// typed at the yes-or-no question comes back in the program's answer,
// shown as Latin-1, and not one byte of the whole run is a C1 control.
TEST_F(TerminalCharsetE2e, TheGraphicsDisplaySendsNoC1Byte) {
  start("xterm");
  ASSERT_TRUE(waitForLine(kPrompt2)) << screenText();
  type("x");
  ASSERT_TRUE(waitForLine(kHello)) << screenText();
  type("3");
  ASSERT_TRUE(waitForLine("Press a key."));
  const size_t before = texts().size();
  type("a");
  ASSERT_TRUE(waitForLine("Press a key.", before));
  type("b");
  ASSERT_TRUE(waitForLine("Unless you press `3' again.  That's fatal.  Ugh.")) << screenText();
  type("3");
  ASSERT_TRUE(waitForLine("Tell me `Yes' or `No' -- `Y' or `N'.  And don't say anything else."))
      << screenText();
  type("\xE9");
  const std::string echo = "I said `Yes' or `No'; I gave no invitation to press `\u00E9'.";
  ASSERT_TRUE(waitForLine(echo)) << "the é typed never came\n" << screenText();
  EXPECT_NE(screenText().find(echo), std::string::npos) << screenText();
  type("y");
  ASSERT_TRUE(waitForLine("Muahaha!  Stay if you dare, and retreat if you're a coward!"))
      << screenText();
  // Below the text, the dots as ASCII shades and nothing else.
  size_t shades = 0, others = 0;
  for (int r = 12; r < kRows; ++r)
    for (const char c : row(r)) {
      shades += c == '.' || c == ':' || c == '#';
      others += c != ' ' && c != '.' && c != ':' && c != '#';
    }
  EXPECT_GT(shades, 20u) << screenText();
  EXPECT_EQ(others, 0u) << screenText();
  type("\x1c");
  ASSERT_EQ(exitStatus(), 0) << stderrText();
  EXPECT_EQ(c1Bytes(), 0);
  size_t high = 0;
  for (const char c : output()) high += static_cast<uint8_t>(c) >= 0xA0;
  EXPECT_GT(high, 0u) << "the é went as Latin-1";
  EXPECT_EQ(messages(stderrText()), 0u) << stderrText();
}

}  // namespace
}  // namespace zimbrook
