#pragma once

#include <string>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/machine.h"
#include "runtime/random_source.h"
#include "runtime/run_time.h"
#include "runtime/timer_event.h"
#include "sound/music_player.h"

namespace zimbrook {

// One run of the program below the script: the emulated machine and every
// service, each in its starting state. There is one run at a time, at a
// fixed place, so the hot paths reach it without a pointer to follow.
struct Run {
  Machine machine;
  TextScreen textScreen;
  Keyboard keyboard;
  GraphicsScreen graphicsScreen;
  MusicPlayer musicPlayer;
  RandomSource randomSource;
  EventService events;
  RunTime runTime;
};

inline Run theRun;
inline Run& run() { return theRun; }

// Makes the run anew in its place. Nothing of the old one may still be
// running: no script, no thread of its machine.
void renewRun();

// For a loop that only waits: it polls, looks for what it waits for and
// does nothing else. The count is read before the look; idleSince then
// sleeps until something the script could see may have happened since (a
// key, input, a tick, a quit), or until `lookAgain`.
inline uint32_t wakeCount() { return theRun.machine.wake.count(); }
void idleSince(uint32_t seen,
               WakeSignal::Clock::time_point lookAgain = WakeSignal::Clock::time_point::max());

// Called before every step of the script. When nothing has happened it
// costs one atomic exchange and one test, and nothing more.
inline void pollEvents() {
  if (theRun.machine.eventSignal.exchange(false, std::memory_order_acquire)) [[unlikely]]
    theRun.events.takeSignal();
  if (theRun.events.handlerDue()) [[unlikely]]
    theRun.events.deliverDue();
}

// pollKey into `key`, for a loop that polls for a key on every pass of a
// count: when no key can be waiting (the queue empty, input not
// redirected) it costs an atomic load and a test, with no call and no
// string made. Otherwise pollKey takes the key, or drops what it drops.
inline void pollKeyInto(std::string& key) {
  const Machine& m = theRun.machine;
  if (!m.inputRedirected && m.keys.empty()) [[likely]]
    key.clear();
  else
    assignString(key, pollKey());
}

}  // namespace zimbrook
