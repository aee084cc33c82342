#pragma once

#include <optional>
#include <string>

#include "machine/machine.h"
#include "machine/program_clock.h"
#include "machine/speaker.h"

namespace zimbrook {

// What presents the machine: a window, a terminal, or nothing at all. The
// session opens one host, runs the script on a thread of its own while the
// host presents on the main thread, and closes the host once both are done.
class Host {
 public:
  virtual ~Host() = default;

  // Whether the user sees the machine's console here, so that an error
  // report shows on it and waits for a key.
  virtual bool showsConsole() const = 0;
  // Once the clock runs, before the script starts: a host that plays the
  // speaker adds its sound device to `sound`.
  virtual void start(Machine& machine, SpeakerFanOut& sound) = 0;
  // Main thread: presents the machine until scriptEnded().
  virtual void run(Machine& machine) = 0;
  // Any thread, once the script has ended.
  virtual void scriptEnded() = 0;
  // Gives back all the host took. Harmless twice.
  virtual void close() = 0;
};

// A sound device the speaker plays on, for a host with none of its own.
class SoundDevice : public SpeakerListener {
 public:
  // False, with `error` set, when there is no device to play on.
  virtual bool open(const ProgramClock& clock, std::string* error) = 0;
  // Harmless when not open.
  virtual void close() = 0;
};

// Opens `device` for the speaker and adds it to `sound`. The sound keeps
// program time, so at a time scale other than 1 there is none. Nothing when
// it plays; else why not, to end "no sound ...": "at a --time-scale other
// than 1", "(the device's error)", "in this build" (no device at all).
std::optional<std::string> startSound(SoundDevice* device, const ProgramClock& clock,
                                      double timeScale, SpeakerFanOut& sound);

}  // namespace zimbrook
