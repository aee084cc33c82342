/*
 * Gives each service test a newly started global run with hand-driven clocks, and detaches the
 * test's recorder from it afterwards.
 */
#include "support/machine_fixture.h"

#include <unistd.h>

#include "runtime/run.h"
#include "script/run_script.h"

namespace zimbrook {

// The fresh run must come first, since the settings go into its machine, and prepareRun() comes
// after they are made.
void MachineTest::SetUp() {
  startFreshRun();
  Machine& m = run().machine;
  m.outputRedirected = true;
  m.clock.startManual(12 * 3600.0);
  m.fastTick.startManual();
  m.recording = &recorder_;
  prepareRun();
}

void MachineTest::TearDown() {
  run().machine.tick.removeHook();
  // recorder_ dies with the test while the run is global, so the machine must stop pointing at it.
  run().machine.recording = &notRecording;
  recorder_.close();
}

void MachineTest::redirectInput(const std::string& bytes, bool end) {
  run().machine.inputRedirected = true;
  run().machine.input.feedForTest(bytes.data(), bytes.size(), end);
}

std::string MachineTest::tempPath(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The process id keeps apart two processes running the same test.
  return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." +
         std::to_string(getpid()) + "." + name;
}

void MachineTest::enterGraphicsMode() {
  run().graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode);
}

}  // namespace zimbrook
