// The terminal display in GNU screen as Debian sets it up: a detached
// session of 80x24, no alternate screen (`altscreen` off), and `stuff` to
// type a whole line at once. What the session shows is read back with its
// `hardcopy`.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/script_model.h"

namespace zimbrook {
namespace {

const std::string kScreen = "/usr/bin/screen";

class ScreenE2e : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (access(kScreen.c_str(), X_OK) != 0)
      GTEST_SKIP() << "needs GNU screen (tools/setup.sh installs it)";
    // The system's settings only: no user's ~/.screenrc, sockets of our own.
    for (const char* name : {"HOME", "SCREENDIR"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    const fs::path sockets = dir_ / "screens";
    fs::create_directory(sockets);
    chmod(sockets.c_str(), 0700);
    setenv("HOME", dir_.c_str(), 1);
    setenv("SCREENDIR", sockets.c_str(), 1);
    session_ = "zimbrook-e2e-" + std::to_string(getpid());
    std::ofstream(dir_ / "run.sh") << "\"$@\" 2> \"" << (dir_ / "stderr").string() << "\"\n"
                                   << "echo $? > \"" << (dir_ / "status").string() << "\"\n"
                                   << "exec sleep 600\n";
  }

  void TearDown() override {
    if (session_.size()) screen({"-X", "quit"});
    if (child_) child_->wait(20s);
    unsetenv("SCREENDIR");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    E2eTest::TearDown();
  }

  ChildResult screen(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-S", session_});
    return runChild(kScreen, arguments, "", 20s);
  }

  void start() {
    child_.emplace();
    std::string error;
    ASSERT_TRUE(child_->start(
        kScreen,
        {"-D", "-m", "-S", session_, "sh", (dir_ / "run.sh").string(), kBinary,
         "--display=terminal", "--time-scale=20", "--transcript=" + transcriptPath().string()},
        ChildInput::devNull(), &error))
        << error;
    ASSERT_TRUE(waitForLines(3)) << "the calibration prompt never came";
  }

  // Keys as `stuff` gives them, all at once: screen's own escapes (^M for
  // Enter) are read in `keys`.
  void stuff(const std::string& keys) { screen({"-X", "stuff", keys}); }

  // What the session shows, a string per row. The session writes the copy
  // after its client has gone: it is whole once it has stood unchanged a
  // moment (5 s at the most, on a busy machine).
  std::string shown() {
    const fs::path copy = dir_ / "hardcopy";
    fs::remove(copy);
    screen({"-X", "hardcopy", copy.string()});
    uintmax_t size = 0;
    for (int i = 0; i < 500; ++i) {
      std::this_thread::sleep_for(10ms);
      std::error_code missing;
      const uintmax_t now = fs::file_size(copy, missing);
      if (!missing && now > 0 && now == size) break;
      size = missing ? 0 : now;
    }
    return readFile(copy);
  }

  bool ended() const { return fs::exists(dir_ / "status"); }

  int exitStatus() {
    for (int i = 0; i < 2000 && !ended(); ++i) std::this_thread::sleep_for(10ms);
    return ended() ? std::stoi(readFile(dir_ / "status")) : -1;
  }

  bool waitForLines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (texts().size() >= count) {
        std::this_thread::sleep_for(150ms);  // a few frames
        return true;
      }
      if (ended()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Plays the run `model` describes up to its wait `target`, each wait's
  // keys stuffed in once the transcript shows it has come.
  void playTo(const ScriptModel& model, const ScriptModel::Wait& target) {
    for (size_t i = 0; i < model.waits.size() && &model.waits[i] != &target; ++i) {
      const auto& wait = model.waits[i];
      ASSERT_TRUE(waitForLines(wait.linesBefore)) << wait.name << "\n" << shown();
      const std::string keys =
          model.keys.substr(wait.keysBefore, model.waits[i + 1].keysBefore - wait.keysBefore);
      for (const char c : keys) stuff(c == '\r' ? "^M" : std::string(1, c));
    }
    ASSERT_TRUE(waitForLines(target.linesBefore)) << target.name << "\n" << shown();
  }

  std::string session_;
  std::optional<ChildProcess> child_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The picture plays in the session's 24 rows; a line stuffed in at once,
// past the 15-key buffer, reaches the program whole; quit, the screen is
// clean of the picture, though this screen has no alternate one to leave.
TEST_F(ScreenE2e, PlaysAStuffedLineWholeAndEndsClean) {
  const ScriptModel model = modelRun(ScriptChoices{});
  const auto& launch = model.wait("launch line");
  ASSERT_NO_FATAL_FAILURE(start());
  // A detached session is 80x24: the picture plays in it.
  const std::string first = shown();
  EXPECT_NE(first.find(kPrompt1), std::string::npos) << first;
  playTo(model, launch);
  // Typed too far, taken back, and Enter: 61 keys at once.
  stuff("Launch Alpha Routine" + std::string(20, 'x') + std::string(20, '\x7f') + "^M");
  ASSERT_TRUE(waitForLines(model.after(launch).linesBefore)) << shown();
  const std::vector<std::string> got = texts();

  stuff("^\\");
  ASSERT_EQ(exitStatus(), 0);
  const std::string after = shown();
  EXPECT_EQ(after.find_first_not_of(" \n"), std::string::npos)
      << "the picture is cleared at the end\n"
      << after;

  expectAsPiped(model, launch, "Launch Alpha Routine", got);
}

}  // namespace
}  // namespace zimbrook
