#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "capture/recorder.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

// A fresh run for service tests: the text display as found at start, an
// empty keyboard, a clock that only moves when told to, and no event armed.
// Output counts as redirected, so an error report never waits. What the
// run reports goes to recorder_, which records nothing until told to.
class MachineTest : public ::testing::Test {
 protected:
  Recorder recorder_;

  void SetUp() override;
  void TearDown() override;

  // Feeds standard input as a pipe would, and optionally ends it.
  void redirectInput(const std::string& bytes, bool end);

  // A file name of this test's own, so tests running side by side never
  // share one.
  static std::string tempPath(const std::string& name);

  // Puts the display in the 640x350 mode as the script does.
  void enterGraphicsMode();

  // Runs f; returns the error number if it ended the run, nothing if it
  // came back.
  template <class F>
  std::optional<int> endsRun(F&& f) {
    try {
      f();
    } catch (const RunEnded&) {
      return errorNumber();
    }
    return std::nullopt;
  }
};

}  // namespace zimbrook
