#pragma once

#include <string_view>

#include "machine/program_clock.h"
#include "machine/video_memory.h"

namespace zimbrook {

// What a recording of the run is told while the run goes on: the text the
// program prints, rows the printing position leaves, screen clears, the
// program's waits and holds, and the keys it takes.
// The program tells it from the script thread; a recorder of its own
// (transcript, snapshots) listens. Not listening costs nothing.
class RunRecording {
 public:
  virtual ~RunRecording() = default;
  // The clock has started, before the host presents: where a recording
  // that samples the screen on the program's clock begins.
  virtual void clockStarted(const ProgramClock& /*clock*/, const VideoMemory& /*video*/) {}
  // Text printed at `row` and `column` (from 1) as code page 437 bytes:
  // what the program wrote, without what the row held before.
  virtual void printed(int /*row*/, int /*column*/, std::string_view /*text*/) {}
  // A row as code page 437 bytes.
  virtual void rowLeft(std::string_view /*row*/) {}
  virtual void screenCleared() {}
  // The program waits (for a key, a line or the clock) and shows nothing
  // new meanwhile. Told again and again while the wait lasts.
  virtual void waiting() {}
  // The program is about to hold what it shows for a while without
  // drawing: a pause, a counted delay, a wait for a key or for the music.
  // A screen it held only for a moment is seen here and nowhere else.
  virtual void holding(const VideoMemory& /*video*/) {}
  // Before the program takes a key.
  virtual void keyTaken(const VideoMemory& /*video*/) {}
  // Before the display found at start is given back.
  virtual void finalSnapshot(const VideoMemory& /*video*/) {}
};

// Listens to nothing: where the run reports while nothing records it.
inline RunRecording notRecording;

}  // namespace zimbrook
