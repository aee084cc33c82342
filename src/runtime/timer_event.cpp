#include "runtime/timer_event.h"

#include "runtime/run_time.h"

namespace zimbrook {

EventService events;

namespace {
// How a return travels back to the frame that made the call or delivery.
struct SubroutineReturned {};
struct HandlerEnded {};
}  // namespace

void EventService::reset() {
  event.state = EventState::Off;
  event.occurred = false;
  event.handler = nullptr;
  event.counting.store(false);
  event.expired.store(false);
  event.interval.store(0);
  event.countdown.store(0);
  dueCount_ = 0;
  contexts_.assign(1, ScriptContext{});
  machine().eventSignal.store(machine().quitRequested.load());
}

void EventService::takeSignal() {
  if (machine().quitRequested.load() && !runEnding()) endProgram();
  if (event.counting.load(std::memory_order_relaxed) &&
      event.expired.exchange(false, std::memory_order_acquire)) {
    if (event.state != EventState::Off && !event.occurred) {
      event.occurred = true;
      if (event.state == EventState::On && event.handler) enqueue();
    }
  }
}

void EventService::enqueue() { dueCount_ = 1; }

size_t EventService::openCalls() const {
  size_t calls = 0;
  for (const ScriptContext& context : contexts_) calls += context.returns.size();
  return calls;
}

int16_t EventService::subroutineDepth() const {
  return static_cast<int16_t>(contexts_.back().returns.size());
}

void EventService::deliverDue() {
  if (runEnding()) return;
  dueCount_ = 0;
  event.occurred = false;
  event.state = EventState::Held;
  if (openCalls() >= kStackDepth) raiseFatalError(FatalError::OutOfStackSpace);
  contexts_.push_back(ScriptContext{{ReturnPosition::EventMarker}});
  try {
    event.handler();
  } catch (const HandlerEnded&) {
    return;  // resume the step in front of which this poll was made
  }
  // A handler ends through returnFromSubroutine or not at all.
  raiseRuntimeError(51);
}

void EventService::call(ScriptPosition target) {
  if (openCalls() >= kStackDepth) raiseFatalError(FatalError::OutOfStackSpace);
  contexts_.back().returns.push_back(ReturnPosition::Ordinary);
  try {
    target();
  } catch (const SubroutineReturned&) {
    return;
  }
  // A subroutine ends through returnFromSubroutine.
  raiseRuntimeError(51);
}

void EventService::returnFromCall(std::source_location where) {
  ScriptContext& context = contexts_.back();
  if (context.returns.empty()) raiseRuntimeError(3, where);
  const ReturnPosition position = context.returns.back();
  context.returns.pop_back();
  if (position == ReturnPosition::Ordinary) throw SubroutineReturned{};
  contexts_.pop_back();
  if (event.state == EventState::Held) {
    event.state = EventState::On;
    if (event.occurred) enqueue();
  }
  throw HandlerEnded{};
}

void armTimerEvent(int32_t seconds, ScriptPosition handler, std::source_location where) {
  if (seconds < 1 || seconds > 86400) raiseRuntimeError(5, where);
  if (!machine().tick.hook()) machine().tick.installHook(tickHook);
  const auto s = static_cast<uint32_t>(seconds);
  // 18.2 ticks a second, rounded to the nearest tick.
  const uint32_t interval = 18 * s + s / 5 + (s % 5 >= 3 ? 1 : 0);
  TimerEvent& event = events.event;
  event.interval.store(interval, std::memory_order_relaxed);
  event.countdown.store(interval, std::memory_order_relaxed);
  event.handler = handler;
}

void enableTimerEvent() {
  TimerEvent& event = events.event;
  const bool changed = event.state != EventState::On;
  if (event.state == EventState::Off) {
    event.countdown.store(event.interval.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
    event.counting.store(true, std::memory_order_release);
  }
  event.state = EventState::On;
  if (changed && event.occurred) events.enqueue();
}

void tickHook() {
  TimerEvent& event = events.event;
  if (!event.counting.load(std::memory_order_acquire)) return;
  const uint32_t left = event.countdown.load(std::memory_order_relaxed) - 1;
  if (left != 0) {
    event.countdown.store(left, std::memory_order_relaxed);
    return;
  }
  event.countdown.store(event.interval.load(std::memory_order_relaxed), std::memory_order_relaxed);
  event.expired.store(true, std::memory_order_release);
  machine().eventSignal.store(true, std::memory_order_release);
}

void callSubroutine(ScriptPosition target) { events.call(target); }

void returnFromSubroutine(std::source_location where) { events.returnFromCall(where); }

}  // namespace zimbrook
