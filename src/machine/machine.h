#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "machine/fast_tick.h"
#include "machine/key_buffer.h"
#include "machine/program_clock.h"
#include "machine/recording.h"
#include "machine/redirected_input.h"
#include "machine/speaker.h"
#include "machine/tick_timer.h"
#include "machine/video_memory.h"
#include "machine/wake_signal.h"

namespace zimbrook {

// Everything the program's services need from the hardware, shared with
// whichever host presents it. The services read and write this state;
// they never call a host on their hot paths.
struct Machine {
  // Raised by the keys, the redirected input, the tick and a quit request:
  // what a script that only waits sleeps on.
  WakeSignal wake;
  ProgramClock clock;
  VideoMemory video;
  KeyBuffer keys{&wake};
  TickTimer tick{&wake};
  FastTick fastTick;
  Speaker speaker;
  // Where the run's rows, clears and keys are reported; nobody by default.
  RunRecording* recording = &notRecording;

  // Standard input as a pipe or a file instead of the keyboard.
  bool inputRedirected = false;
  RedirectedInput input{&wake};
  // Standard output not the console: error reports go there, and the end
  // of the run does not wait for a key.
  bool outputRedirected = false;
  // The transcript is on standard output: a report there is its lines in
  // the transcript alone, not written twice.
  bool reportsInTranscript = false;
  // Program time when the run ended and the machine was given back.
  double endTime = 0;
  // What the run wrote on the console as it ended (an error report,
  // "*Break*"), in code page 437. A host whose screen goes away with the
  // run shows it after, since the display it was written on may be gone.
  std::string endReport;
  // The bells rung (a key the line editor refused), each a beep on the
  // speaker: a host where the speaker is not heard shows them its own way.
  std::atomic<uint32_t> bellsRung{0};

  // The interrupt line into the script: raised by the tick when a timer
  // event expires, and by a host that wants the run to end. The script
  // takes it with one atomic exchange per poll.
  std::atomic<bool> eventSignal{false};
  std::atomic<bool> quitRequested{false};

  // From any thread, including a signal handler.
  void requestQuit() {
    quitRequested.store(true);
    eventSignal.store(true);
    wake.raise();
  }
};

}  // namespace zimbrook
