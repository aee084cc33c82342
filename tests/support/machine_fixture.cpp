#include "support/machine_fixture.h"

#include <unistd.h>

#include "runtime/timer_event.h"

namespace zimbrook {

void MachineTest::SetUp() {
  Machine& m = machine();
  m.video.setMode(VideoMode::Text80x25);
  m.keys.flush();
  m.input.resetForTest();
  m.inputRedirected = false;
  m.outputRedirected = true;
  m.quitRequested.store(false);
  m.eventSignal.store(false);
  m.tick.removeHook();
  m.clock.startManual(12 * 3600.0);
  m.fastTick.startManual();
  graphicsScreen = GraphicsScreen{};
  prepareRun();
}

void MachineTest::TearDown() {
  machine().tick.removeHook();
  machine().recorder.close();
}

void MachineTest::redirectInput(const std::string& bytes, bool end) {
  machine().inputRedirected = true;
  machine().input.feedForTest(bytes.data(), bytes.size(), end);
}

std::string MachineTest::tempPath(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return ::testing::TempDir() + test->test_suite_name() + "." + test->name() + "." +
         std::to_string(getpid()) + "." + name;
}

void MachineTest::enterGraphicsMode() { graphicsScreen.setDisplayMode(GraphicsScreen::kGraphicsMode); }

}  // namespace zimbrook
