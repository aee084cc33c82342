#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "runtime/source_location.h"
#include "sound/music_string.h"

namespace zimbrook {

// The ring of 5-byte entries that playMusic fills and the fast tick empties.
// Not thread-safe by itself: the player guards it.
class NoteQueue {
 public:
  static constexpr size_t kBytes = 192;
  static constexpr size_t kEntryBytes = 5;
  // Full when more than this many bytes are in use.
  static constexpr size_t kFullAbove = 187;

  bool fits() const { return used_ <= kFullAbove; }
  bool empty() const { return used_ == 0; }
  void push(ToneEntry entry);
  ToneEntry pop();
  void clear();

 private:
  std::array<uint8_t, kBytes> bytes_{};
  size_t head_ = 0;
  size_t used_ = 0;
};

// Plays music strings on the speaker: each note becomes timed tone entries
// in the note queue, which the fast tick plays while the script goes on.
class MusicPlayer {
 public:
  MusicState settings;

  // Program start: default settings, empty queue, player stopped.
  void reset();

  void playMusic(std::string_view text, SourceLocation where = SourceLocation::current());

  // Stops any tune and switches the speaker off (the end of the run).
  void stop();

  // After any tune still playing has finished, a short beep.
  void soundBell();
  uint32_t bellsRung() const;

  // Not busy once at most one note waits and the sounding entry has at
  // most one fast tick left (or nothing sounds).
  bool busy() const;
  bool running() const;

  // The fast tick's routine; false when the queue ran dry and the player
  // stopped.
  bool fastTick(double programTime);

 private:
  bool append(ToneEntry entry);
  void start();
  void waitForRoom(bool& firstWait, bool queuedNote);
  // Stopped while tones are still queued: possible only when the script
  // was held up longer than the queue lasts.
  bool stoppedWithTones() const;

  mutable std::mutex mutex_;
  NoteQueue queue_;
  uint32_t notesWaiting_ = 0;
  uint32_t ticksLeft_ = 0;
  bool running_ = false;
  bool onlyBell_ = false;
};

}  // namespace zimbrook
