#include "runtime/timer_event.h"

#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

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
  handlerDue_ = false;
  contexts_.assign(1, ScriptContext{});
  run().machine.eventSignal.store(run().machine.quitRequested.load());
}

void EventService::takeSignal() {
  if (run().machine.quitRequested.load() && !runEnding()) endProgram();
  if (event.counting.load(std::memory_order_relaxed) &&
      event.expired.exchange(false, std::memory_order_acquire)) {
    if (event.state != EventState::Off && !event.occurred) {
      event.occurred = true;
      if (event.state == EventState::On && event.handler) markDue();
    }
  }
}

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
  handlerDue_ = false;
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

void EventService::returnFromCall(SourceLocation where) {
  ScriptContext& context = contexts_.back();
  if (context.returns.empty()) raiseRuntimeError(3, where);
  const ReturnPosition position = context.returns.back();
  context.returns.pop_back();
  if (position == ReturnPosition::Ordinary) throw SubroutineReturned{};
  contexts_.pop_back();
  if (event.state == EventState::Held) {
    event.state = EventState::On;
    if (event.occurred) markDue();
  }
  throw HandlerEnded{};
}

void armTimerEvent(int32_t seconds, ScriptPosition handler, SourceLocation where) {
  if (seconds < 1 || seconds > 86400) raiseRuntimeError(5, where);
  if (!run().machine.tick.hook()) run().machine.tick.installHook(tickHook);
  const auto s = static_cast<uint32_t>(seconds);
  // 18.2 ticks a second, rounded to the nearest tick.
  const uint32_t interval = 18 * s + s / 5 + (s % 5 >= 3 ? 1 : 0);
  TimerEvent& event = run().events.event;
  // The interval first: a tick that sees the new count also reloads from
  // the new interval.
  event.interval.store(interval, std::memory_order_release);
  event.countdown.store(interval, std::memory_order_release);
  event.handler = handler;
}

void enableTimerEvent() {
  TimerEvent& event = run().events.event;
  const bool changed = event.state != EventState::On;
  if (event.state == EventState::Off) {
    event.countdown.store(event.interval.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
    event.counting.store(true, std::memory_order_release);
  }
  event.state = EventState::On;
  if (changed && event.occurred) run().events.markDue();
}

void tickHook() {
  TimerEvent& event = run().events.event;
  if (!event.counting.load(std::memory_order_acquire)) return;
  // One step that fails if the script re-armed the event meanwhile, so a
  // new count is never overwritten by one worked out from the old.
  uint32_t count = event.countdown.load(std::memory_order_acquire);
  uint32_t next;
  do {
    next = count != 1 ? count - 1 : event.interval.load(std::memory_order_acquire);
  } while (!event.countdown.compare_exchange_weak(count, next, std::memory_order_acq_rel,
                                                  std::memory_order_acquire));
  if (count != 1) return;
  event.expired.store(true, std::memory_order_release);
  run().machine.eventSignal.store(true, std::memory_order_release);
}

void callSubroutine(ScriptPosition target) { run().events.call(target); }

void returnFromSubroutine(SourceLocation where) { run().events.returnFromCall(where); }

}  // namespace zimbrook
