/*
 * Queues the tones of a music string in a byte ring and lets the fast tick play them on the
 * speaker. playMusic and soundBell add entries and start the player; each tick counts down the
 * sounding entry, then loads the next, until an empty queue stops the player. One mutex guards the
 * queue, the counters and the flags that both sides change. start and stop lock it themselves, and
 * it is not recursive, so callers must have released it.
 */
#include "sound/music_player.h"

#include "machine/machine.h"
#include "runtime/run.h"
#include "runtime/run_time.h"

namespace zimbrook {

namespace {

// The console bell: about 896 Hz for about an eighth of a second.
constexpr uint16_t kBellDivisor = 1331;
constexpr uint16_t kBellTicks = 70;

bool playerTick(double programTime) { return run().musicPlayer.fastTick(programTime); }

}  // namespace

void NoteQueue::push(ToneEntry entry) {
  const uint8_t bytes[kEntryBytes] = {
      entry.kind,
      static_cast<uint8_t>(entry.duration & 0xFF),
      static_cast<uint8_t>(entry.duration >> 8),
      static_cast<uint8_t>(entry.divisor & 0xFF),
      static_cast<uint8_t>(entry.divisor >> 8),
  };
  // There is no check for room here, so callers make sure of it first. An entry may straddle the
  // end of the ring: one starting at byte 190 fills 190, 191, 0, 1 and 2.
  for (size_t i = 0; i < kEntryBytes; ++i) bytes_[(head_ + used_ + i) % kBytes] = bytes[i];
  used_ += kEntryBytes;
}

ToneEntry NoteQueue::pop() {
  uint8_t b[kEntryBytes];
  for (size_t i = 0; i < kEntryBytes; ++i) b[i] = bytes_[(head_ + i) % kBytes];
  head_ = (head_ + kEntryBytes) % kBytes;
  used_ -= kEntryBytes;
  return {b[0], static_cast<uint16_t>(b[1] | b[2] << 8), static_cast<uint16_t>(b[3] | b[4] << 8)};
}

void NoteQueue::clear() {
  head_ = 0;
  used_ = 0;
}

void MusicPlayer::reset() {
  stop();
  std::lock_guard lock(mutex_);
  settings = MusicState{};
}

bool MusicPlayer::append(ToneEntry entry) {
  std::lock_guard lock(mutex_);
  if (!queue_.fits()) return false;
  queue_.push(entry);
  if (entry.kind == 1) ++notesWaiting_;
  // With a tune entry queued, the next bell has to wait for the tune.
  onlyBell_ = false;
  return true;
}

void MusicPlayer::start() {
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
  }
  Machine& m = run().machine;
  const double now = m.clock.elapsed();
  m.speaker.switchOn(true, now);
  m.fastTick.install(&playerTick, now);
}

void MusicPlayer::stop() {
  Machine& m = run().machine;
  m.fastTick.remove();
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    notesWaiting_ = 0;
    ticksLeft_ = 0;
    running_ = false;
    onlyBell_ = false;
  }
  m.speaker.switchOn(false, m.clock.elapsed());
}

bool MusicPlayer::busy() const {
  std::lock_guard lock(mutex_);
  return notesWaiting_ > 1 || ticksLeft_ > 1;
}

bool MusicPlayer::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool MusicPlayer::stoppedWithTones() const {
  std::lock_guard lock(mutex_);
  return !running_ && !queue_.empty();
}

bool MusicPlayer::fastTick(double programTime) {
  std::lock_guard lock(mutex_);
  // An entry of 3 ticks holds through two calls; the third counts down to 0 and goes on to the
  // next entry.
  if (ticksLeft_ > 0 && --ticksLeft_ > 0) return true;
  Speaker& speaker = run().machine.speaker;
  if (queue_.empty()) {
    speaker.switchOn(false, programTime);
    notesWaiting_ = 0;
    running_ = false;
    onlyBell_ = false;
    return false;
  }
  const ToneEntry entry = queue_.pop();
  if (entry.kind == 1) --notesWaiting_;
  ticksLeft_ = entry.duration;
  speaker.setDivisor(entry.divisor, programTime);
  return true;
}

void MusicPlayer::waitForRoom(bool& firstWait, bool queuedNote) {
  checkUserBreak();
  // A string too long for the queue starts the player at its first wait; a shorter one starts it
  // in playMusic, once fully queued.
  if (firstWait && queuedNote) start();
  firstWait = false;
  // It may have run dry and stopped: on its own when it is no longer busy,
  // or with tones waiting when the script was held up for longer than the
  // queue lasts.
  if (!busy() || stoppedWithTones()) start();
  Machine& m = run().machine;
  m.recording->holding(m.video);
  m.fastTick.idle();
}

void MusicPlayer::playMusic(std::string_view text, SourceLocation where) {
  MusicStringReader reader(text, settings);
  bool firstWait = true;
  bool queuedNote = false;
  while (const auto entry = reader.next()) {
    while (!append(*entry)) waitForRoom(firstWait, queuedNote);
    queuedNote = true;
  }
  // Entries before the refused command are already queued, and settings changed before it stay
  // changed.
  if (reader.refused()) raiseRuntimeError(5, where);

  checkUserBreak();
  if ((firstWait && queuedNote) || stoppedWithTones()) start();
  if (settings.background) return;
  Machine& m = run().machine;
  m.recording->holding(m.video);
  // This ends with up to one note still waiting, so a following string can join on without a
  // break.
  while (busy()) {
    checkUserBreak();
    // A stopped player drains nothing: with two notes queued, busy() would stay true and the loop
    // would not end.
    if (stoppedWithTones()) start();
    run().machine.fastTick.idle();
  }
}

void MusicPlayer::soundBell() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if ((!running_ && queue_.empty()) || onlyBell_) break;
    }
    checkUserBreak();
    if (stoppedWithTones()) start();
    run().machine.fastTick.idle();
  }
  {
    std::lock_guard lock(mutex_);
    run().machine.bellsRung.fetch_add(1);
    // A repeated bell adds no entry: with 20 ticks left, the count goes back to 70.
    if (running_ && onlyBell_) {
      // A bell still sounding sounds on; one not yet started will.
      if (queue_.empty()) ticksLeft_ = kBellTicks;
      return;
    }
    queue_.push({1, kBellTicks, kBellDivisor});
    ++notesWaiting_;
    onlyBell_ = true;
  }
  start();
}

uint32_t MusicPlayer::bellsRung() const { return run().machine.bellsRung.load(); }

}  // namespace zimbrook
