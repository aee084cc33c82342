// zimbrook_unit_tests: a test that starts a thread or a process fails.

#include <gtest/gtest.h>

#include "support/single_thread.h"

namespace zimbrook {
namespace {

class SingleThreadCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { before_ = threadsAndProcessesStarted(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (threadsAndProcessesStarted() != before_) ADD_FAILURE() << "This test " << kStartedAThread;
  }
  int before_ = 0;
};

// Runs before main. The check goes before the printer, so the printer
// reports the test with the check's failure in it.
const bool installed = [] {
  ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
  ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
  listeners.Append(new SingleThreadCheck);
  if (printer) listeners.Append(printer);
  return true;
}();

}  // namespace
}  // namespace zimbrook
