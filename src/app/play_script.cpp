/*
 * Brackets the script's run: clock, recording, host and timers start in that order, the script
 * plays on its own thread, and everything is stopped before the exit status is returned.
 */
#include "app/play_script.h"

#include <thread>

#include "runtime/run.h"
#include "runtime/run_time.h"
#include "script/run_script.h"

namespace zimbrook {

int playScript(Host& host, SpeakerFanOut& listeners, double timeScale, double startTimeOfDay) {
  Machine& m = run().machine;
  m.clock.start(timeScale, startTimeOfDay);
  m.recording->clockStarted(m.clock, m.video);
  host.start(m, listeners);
  if (!listeners.empty()) m.speaker.setListener(&listeners);
  m.tick.start(m.clock);
  m.fastTick.start(m.clock);

  int exitCode = 0;
  std::thread script([&] {
    exitCode = runProgram(runScript);
    host.scriptEnded();
  });
  host.run(m);
  // exitCode is written on the script's thread; only after this join can it be read.
  script.join();

  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  host.close();
  m.tick.stop();
  return exitCode;
}

}  // namespace zimbrook
