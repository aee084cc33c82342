#include "runtime/timer_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "machine/machine.h"
#include "runtime/run.h"
#include "support/machine_fixture.h"

namespace zimbrook {
namespace {

class TimerEventTest : public MachineTest {
 protected:
  static void ticks(int n) {
    for (int i = 0; i < n; ++i) tickHook();
  }
  static inline int deliveries = 0;
  static inline std::vector<EventState> statesSeen;
  static inline std::vector<int16_t> depthsSeen;
  void SetUp() override {
    MachineTest::SetUp();
    deliveries = 0;
    statesSeen.clear();
    depthsSeen.clear();
  }
};

TEST_F(TimerEventTest, IntervalIsEighteenPointTwoTicksASecondRounded) {
  const std::vector<std::pair<int32_t, uint32_t>> cases = {
      {1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {10, 182}, {86400, 1572480}};
  for (const auto& [seconds, interval] : cases) {
    armTimerEvent(seconds, [] {});
    EXPECT_EQ(run().events.event.interval.load(), interval) << seconds;
    EXPECT_EQ(run().events.event.countdown.load(), interval) << seconds;
    EXPECT_EQ(run().events.event.state, EventState::Off);
  }
}

TEST_F(TimerEventTest, IntervalOutsideOneDayIsRefused) {
  for (int32_t seconds : {0, -1, 86401, INT32_MIN})
    EXPECT_EQ(endsRun([&] { armTimerEvent(seconds, [] {}); }), 5) << seconds;
}

TEST_F(TimerEventTest, ExpiresOnTheEighteenthTickAndIsDeliveredHeld) {
  armTimerEvent(1, [] {
    ++deliveries;
    statesSeen.push_back(run().events.event.state);
    depthsSeen.push_back(run().events.subroutineDepth());
    returnFromSubroutine();
  });
  enableTimerEvent();
  ticks(17);
  pollEvents();
  EXPECT_EQ(deliveries, 0);
  ticks(1);
  pollEvents();
  ASSERT_EQ(deliveries, 1);
  EXPECT_EQ(statesSeen[0], EventState::Held);
  EXPECT_EQ(depthsSeen[0], 1);
  EXPECT_EQ(run().events.event.state, EventState::On);  // the handler returned
  EXPECT_EQ(run().events.contextCount(), 1u);
  pollEvents();
  EXPECT_EQ(deliveries, 1);
}

TEST_F(TimerEventTest, ExpiriesDuringTheHandlerAreDeliveredOnceMore) {
  armTimerEvent(1, [] {
    if (++deliveries == 1) {
      ticks(18 * 3);  // three more expiries while held
      for (int i = 0; i < 5; ++i) pollEvents();
    }
    returnFromSubroutine();
  });
  enableTimerEvent();
  ticks(18);
  pollEvents();
  EXPECT_EQ(deliveries, 1);  // queued again when the handler ended, for the next poll
  for (int i = 0; i < 5; ++i) pollEvents();
  EXPECT_EQ(deliveries, 2);  // the held expiries fold into one delivery
}

struct LeftHandler {};

TEST_F(TimerEventTest, HandlerThatNeverReturnsLeavesTheEventHeld) {
  armTimerEvent(1, [] {
    ++deliveries;
    throw LeftHandler{};  // carries on elsewhere, as the calibration does
  });
  enableTimerEvent();
  ticks(18);
  EXPECT_THROW(pollEvents(), LeftHandler);
  for (int i = 0; i < 10; ++i) {
    ticks(18);
    pollEvents();
  }
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(run().events.event.state, EventState::Held);
  EXPECT_TRUE(run().events.event.occurred);
}

TEST_F(TimerEventTest, NothingCountsBeforeEnable) {
  armTimerEvent(1, [] { ++deliveries; });
  ticks(100);
  pollEvents();
  EXPECT_EQ(deliveries, 0);
  EXPECT_FALSE(run().machine.eventSignal.load());
}

TEST_F(TimerEventTest, ReturnWithoutCallIsAnError) {
  EXPECT_EQ(endsRun([] { returnFromSubroutine(); }), 3);
  EXPECT_EQ(run().events.subroutineDepth(), 0);
}

TEST_F(TimerEventTest, SubroutinesNestAndReturnToTheirCaller) {
  static std::vector<int> trail;
  trail.clear();
  callSubroutine([] {
    trail.push_back(run().events.subroutineDepth());
    callSubroutine([] {
      trail.push_back(run().events.subroutineDepth());
      returnFromSubroutine();
    });
    trail.push_back(run().events.subroutineDepth());
    returnFromSubroutine();
  });
  trail.push_back(run().events.subroutineDepth());
  EXPECT_EQ(trail, (std::vector<int>{1, 2, 1, 0}));
}

TEST_F(TimerEventTest, ReturnInsideHandlerWithoutCallEndsTheHandler) {
  static int resumed = 0;
  resumed = 0;
  armTimerEvent(1, [] {
    callSubroutine([] { returnFromSubroutine(); });
    ++deliveries;
    returnFromSubroutine();
  });
  enableTimerEvent();
  ticks(18);
  pollEvents();
  ++resumed;  // the step in front of which the poll was made
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(run().events.subroutineDepth(), 0);
}

TEST_F(TimerEventTest, TooDeepCallsRunOutOfStackSpace) {
  static ScriptPosition recurse = [] { callSubroutine(recurse); };
  const auto error = endsRun([] { callSubroutine(recurse); });
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(*error, 0);
  EXPECT_EQ(run().events.subroutineDepth(), static_cast<int16_t>(EventService::kStackDepth));
}

// The tick counts down on its own thread. Arming the event while it does
// must never lose the new count to a tick that read the old one.
TEST_F(TimerEventTest, ReArmingWhileTheTickCountsKeepsTheNewCount) {
  constexpr uint32_t kDay = 1572480;  // ticks in 86400 seconds
  armTimerEvent(1, [] {});
  enableTimerEvent();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> ticked{0};
  std::thread tick([&] {
    for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      tickHook();
      ticked.store(n, std::memory_order_release);
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  int lost = 0, rounds = 0;
  while (std::chrono::steady_clock::now() < end && lost == 0) {
    armTimerEvent(1, [] {});  // a short count for the tick to be busy with
    const uint64_t before = ticked.load(std::memory_order_acquire);
    armTimerEvent(86400, [] {});
    const uint32_t left = run().events.event.countdown.load();
    const uint64_t since = ticked.load(std::memory_order_acquire) - before;
    // Every tick since may have counted the new count down once; one tick
    // in flight across the arm may have, too.
    if (left > kDay || left + since + 1 < kDay) ++lost;
    ++rounds;
  }
  stop.store(true);
  tick.join();
  EXPECT_EQ(lost, 0) << "after " << rounds << " re-arms";
}

}  // namespace
}  // namespace zimbrook
