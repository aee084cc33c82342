#include "script/pauses.h"

#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "runtime/run.h"
#include "script/program_state.h"
#include "support/machine_fixture.h"

namespace zimbrook {
namespace {

class PausesTest : public MachineTest {};

TEST_F(PausesTest, CalibratedDelaysCountTheirPasses) {
  struct Case {
    int32_t milli, n;
    int32_t passes;  // calibratedDelay, calibratedDelayPast
    int32_t pastPasses;
  };
  const std::vector<Case> cases = {
      {52, 20, 1040, 1041}, {52, 1, 52, 53},
      {1, 5, 5, 6},         {0, 20, 1, 1},  // a target of 0 ends after one pass
      {-3, 2, 1, 1},                        // negative targets too
  };
  for (const Case& c : cases) {
    state.milli = c.milli;
    calibratedDelay(c.n);
    EXPECT_EQ(state.wasteCount, c.passes) << c.milli << "x" << c.n;
    calibratedDelayPast(c.n);
    EXPECT_EQ(state.wasteCount, c.pastPasses) << c.milli << "x" << c.n;
    state.delayLimit = c.milli * c.n;
    calibratedDelayTo();
    EXPECT_EQ(state.wasteCount, c.passes) << c.milli << "x" << c.n;
  }
}

TEST_F(PausesTest, WholeSecondPauses) {
  struct Case {
    const char* name;
    double start;  // time of day
    int32_t n;
    double shortest, longest;  // program seconds
    double stepPerReading = 0.0005;
  };
  const std::vector<Case> cases = {
      {"OneNearTheEndOfASecond", 43200.95, 1, 0.05, 0.05 + kTickSeconds},
      {"ThreeFromAWholeSecond", 43200.0, 3, 3.0, 3.0 + kTickSeconds},
      {"SevenFromTheMiddle", 43200.5, 7, 6.5, 6.5 + kTickSeconds},
      {"AcrossMidnight", 86399.5, 2, 1.5, 1.5 + kTickSeconds},
      {"EndsAtMidnight", 86398.25, 2, 1.75, 1.75 + kTickSeconds},
      // A script held up for longer than a second between two readings:
      // the reading past the target ends it, instead of a wait of a day.
      {"HeldUpPastTheTarget", 43200.25, 1, 1.5, 3.0, 1.5},
      {"HeldUpPastMidnight", 86399.5, 2, 3.0, 4.5, 1.5},
  };
  for (const Case& c : cases) {
    run().machine.clock.startManual(c.start, c.stepPerReading);
    waitWholeSeconds(c.n);
    const double took = run().machine.clock.elapsed();
    EXPECT_GE(took, c.shortest) << c.name;
    EXPECT_LE(took, c.longest) << c.name;
    EXPECT_EQ(state.pauseStart, static_cast<int32_t>(c.start)) << c.name;
  }
}

}  // namespace
}  // namespace zimbrook
