#pragma once

// Runs the real zimbrook binary headless, feeding keys on standard input and
// reading back what it recorded: the transcript and the screen snapshots.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/glyph_reader.h"
#include "support/png_reader.h"
#include "support/process.h"
#include "support/script_model.h"
#include "support/script_texts.h"
#include "support/transcript.h"
#include "support/video_reader.h"

namespace zimbrook {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const std::string kBinary = besideThisProgram(ZIMBROOK_BINARY);

// A file's whole content; empty when it cannot be read.
inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr uint32_t kBlack = 0x000000;
inline constexpr uint32_t kLightGrey = 0xAAAAAA;

// The calibration lines with their counts replaced by N, so whole runs
// compare against kUpToGate.
inline std::vector<std::string> withCountsMasked(std::vector<std::string> texts) {
  static const std::regex digits("[0-9]+");
  for (std::string& t : texts)
    if (t.starts_with("Variable") || t.starts_with("In one second"))
      t = std::regex_replace(t, digits, "N");
  return texts;
}

// How many of the program's own messages standard error holds.
inline size_t messages(const std::string& err) {
  size_t count = 0;
  for (size_t at = err.find("zimbrook: "); at != std::string::npos;
       at = err.find("zimbrook: ", at + 1))
    ++count;
  return count;
}

inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The video a run left that ended at the first scene's first wait: read
// whole by ffprobe, a picture and a sound, and longer than the second the
// run took to get there.
inline void expectVideoToTheFirstWait(const fs::path& video) {
  VideoProbe probe;
  std::string error;
  ASSERT_TRUE(probeVideo(video.string(), probe, &error)) << error;
  EXPECT_EQ(probe.errors, "");
  ASSERT_EQ(probe.streams.size(), 2u);
  EXPECT_GT(probe.duration, 1.0) << "the run to the first scene's first wait";
}

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zimbrook_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path transcriptPath() const { return dir_ / "transcript.txt"; }
  fs::path snapshotDir() const { return dir_ / "snapshots"; }

  std::vector<std::string> headless(const std::string& timeScale = "20") const {
    return {"--display=none", "--time-scale=" + timeScale,
            "--transcript=" + transcriptPath().string(), "--snapshots=" + snapshotDir().string()};
  }

  ChildResult run(const std::string& keys, const std::string& timeScale = "20") const {
    return runChild(kBinary, headless(timeScale), keys);
  }

  std::vector<std::string> texts() const {
    return textsOf(readTranscript(transcriptPath().string()));
  }

  std::string lastText() const {
    const auto t = texts();
    return t.empty() ? std::string("<no transcript>") : t.back();
  }

  std::vector<std::string> snapshotNames() const {
    std::set<std::string> names;
    std::error_code ec;
    // Finished pictures only: one being written still has its .tmp name.
    for (const auto& entry : fs::directory_iterator(snapshotDir(), ec))
      if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
  }

  // Waits until the transcript's last line reads `text`; false if the child
  // ended or it took unreasonably long.
  bool waitForLastLine(ChildProcess& child, const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (lastText() == text) return true;
      if (!child.running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // What a run played some other way showed, `played`, from its start to
  // the wait after `wait`, where `line` was typed: the same as the piped
  // run that types it plainly, as far as `played` goes (the counts masked).
  void expectAsPiped(const ScriptModel& model, const ScriptModel::Wait& wait,
                     const std::string& line, const std::vector<std::string>& played) const {
    ASSERT_TRUE(run(model.keys.substr(0, wait.keysBefore) + line + "\r").exited);
    std::vector<std::string> expected = withCountsMasked(texts());
    expected.resize(std::min(expected.size(), played.size()));
    EXPECT_EQ(withCountsMasked(played), expected);
  }

  bool start(ChildProcess& child, const std::vector<std::string>& arguments) const {
    std::string error;
    const bool started = child.start(kBinary, arguments, ChildInput::pipe(), &error);
    EXPECT_TRUE(started) << error;
    return started;
  }

  fs::path dir_;
};

// Reads a snapshot as 25 text rows, checking its size and, optionally, that
// every pixel is either the background or `ink`.
inline std::vector<std::string> screenText(const fs::path& path, std::optional<uint32_t> ink) {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;
  std::string error;
  EXPECT_TRUE(readPng(path.string(), width, height, rgb, &error)) << path << ": " << error;
  EXPECT_EQ(width, 640) << path;
  EXPECT_EQ(height, 350) << path;
  if (width != 640 || height != 350) return {};
  if (ink) {
    size_t stray = 0;
    for (uint32_t p : rgb) stray += (p != kBlack && p != *ink);
    EXPECT_EQ(stray, 0u) << path << ": pixels neither background nor the text colour";
  }
  return readScreenText(rgb, kBlack);
}

inline std::vector<std::string> screenOf(std::vector<std::string> top) {
  top.resize(25);
  return top;
}

}  // namespace zimbrook
