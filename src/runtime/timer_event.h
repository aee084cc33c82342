#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "runtime/source_location.h"

namespace zimbrook {

// A place in the script that a delivery or a subroutine call continues at.
using ScriptPosition = void (*)();

enum class EventState : uint8_t { Off, On, Held };

struct TimerEvent {
  EventState state = EventState::Off;
  bool occurred = false;
  ScriptPosition handler = nullptr;
  // Shared with the tick routine.
  std::atomic<uint32_t> interval{0};
  std::atomic<uint32_t> countdown{0};
  std::atomic<bool> counting{false};
  std::atomic<bool> expired{false};
};

// The script's execution contexts: the main flow, and one more for each
// event delivery whose handler is still running. Each open call leaves a
// return position; a handler's first one is the event marker, which leads
// back to the interrupted context.
class EventService {
 public:
  // Open calls in all contexts together; one more is "Out of stack space".
  static constexpr size_t kStackDepth = 256;

  TimerEvent event;

  // No event armed, nothing pending, only the main context.
  void reset();

  // Part of the nothing-happened path of every poll.
  bool handlerDue() const { return handlerDue_; }

  void takeSignal();
  void deliverDue();

  // The event occurred while its handler may run: deliver it at the next poll.
  void markDue() { handlerDue_ = true; }
  int16_t subroutineDepth() const;
  size_t contextCount() const { return contexts_.size(); }

  void call(ScriptPosition target);
  [[noreturn]] void returnFromCall(SourceLocation where);

 private:
  enum class ReturnPosition : uint8_t { Ordinary, EventMarker };
  struct ScriptContext {
    std::vector<ReturnPosition> returns;  // innermost last
  };
  size_t openCalls() const;

  // The one event this program can arm is due for its handler.
  bool handlerDue_ = false;
  std::vector<ScriptContext> contexts_{1};
};

void armTimerEvent(int32_t seconds, ScriptPosition handler,
                   SourceLocation where = SourceLocation::current());
void enableTimerEvent();

// Runs on every clock tick, on the tick's own thread: counts the event
// down and raises the signal. Nothing else.
void tickHook();

void callSubroutine(ScriptPosition target);
[[noreturn]] void returnFromSubroutine(SourceLocation where = SourceLocation::current());

}  // namespace zimbrook
