#include "sound/music_player.h"

#include <optional>

#include "machine/machine.h"
#include "runtime/run_time.h"
#include "runtime/run.h"

namespace zimbrook {

namespace {

// Octave 6; lower octaves halve these with the halves rounding up.
constexpr uint16_t kTopOctave[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                     5920, 6272, 6645, 7040, 7459, 7902};
// The letters A to G as semitones from C.
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};
constexpr uint32_t kDivisorClock = 1193180;
// Rests and gaps: the speaker stays on, far above hearing.
constexpr uint16_t kSilentDivisor = Speaker::kSilentDivisor;

// The console bell: about 896 Hz for about an eighth of a second.
constexpr uint16_t kBellDivisor = 1331;
constexpr uint16_t kBellTicks = 70;

uint16_t noteFrequency(int octave, int semitone) {
  const int shift = 6 - octave;
  const uint16_t top = kTopOctave[semitone];
  if (shift == 0) return top;
  return static_cast<uint16_t>((top >> shift) + ((top >> (shift - 1)) & 1));
}

// Fast ticks for a part of u units of 1.5 ticks.
uint16_t unitsToTicks(uint32_t units) {
  const uint32_t ticks = units + units / 2;
  return static_cast<uint16_t>(ticks > 0xFFFF ? 0xFFFF : ticks);
}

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

// Reads a music string: blanks skipped everywhere, lower case as upper.
struct MusicPlayer::Reader {
  std::string_view text;
  size_t at = 0;
  std::source_location where;

  [[noreturn]] void refuse() const { raiseRuntimeError(5, where); }

  void skipBlanks() {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
  std::optional<char> peek() {
    skipBlanks();
    if (at == text.size()) return std::nullopt;
    const char c = text[at];
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }
  bool digitNext() {
    const auto c = peek();
    return c && *c >= '0' && *c <= '9';
  }

  // One to five digits after an optional sign; a ";" right after is skipped.
  int32_t number() {
    bool negative = false;
    if (take('-'))
      negative = true;
    else
      take('+');
    // Variable references ("=") have no variables to refer to here.
    int32_t value = 0;
    int digits = 0;
    while (digitNext()) {
      if (++digits > 5) refuse();
      value = value * 10 + (text[at++] - '0');
    }
    if (digits == 0) refuse();
    take(';');
    return negative ? -value : value;
  }
  int32_t numberIn(int32_t low, int32_t high) {
    const int32_t value = number();
    if (value < low || value > high) refuse();
    return value;
  }
  // A note's own length, if it gives one: 1-64, 0 for the current length.
  int32_t optionalLength(int32_t current) {
    if (!digitNext()) return current;
    const int32_t length = numberIn(0, 64);
    return length == 0 ? current : length;
  }
  // d in units of 1.5 fast ticks, with its dots.
  uint32_t duration(int32_t tempo, int32_t length) {
    const uint32_t d = 96000u / static_cast<uint32_t>(tempo * length);
    uint32_t total = d;
    uint32_t added = d;
    while (take('.')) {
      added /= 2;
      total += added;
      if (total > 0xFFFF) refuse();
    }
    return total;
  }
};

void MusicPlayer::reset() {
  stop();
  std::lock_guard lock(mutex_);
  settings = MusicState{};
  bells_ = 0;
}

bool MusicPlayer::append(ToneEntry entry) {
  std::lock_guard lock(mutex_);
  if (!queue_.fits()) return false;
  queue_.push(entry);
  if (entry.kind == 1) ++notesWaiting_;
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
  if (firstWait && queuedNote) start();
  firstWait = false;
  // It may have run dry and stopped: on its own when it is no longer busy,
  // or with tones waiting when the script was held up for longer than the
  // queue lasts.
  if (!busy() || stoppedWithTones()) start();
  run().machine.fastTick.idle();
}

void MusicPlayer::playMusic(std::string_view text, std::source_location where) {
  Reader in{text, 0, where};
  bool firstWait = true;
  bool queuedNote = false;
  auto queue = [&](ToneEntry entry) {
    while (!append(entry)) waitForRoom(firstWait, queuedNote);
    queuedNote = true;
  };
  auto note = [&](uint16_t frequency, int32_t length) {
    const uint32_t d = in.duration(settings.tempo, length);
    if (frequency == 0) {
      queue({1, unitsToTicks(d), kSilentDivisor});
      return;
    }
    uint32_t sounding = d, gap = 0;
    if (settings.articulation == Articulation::Normal) {
      sounding = 7 * d / 8;
      gap = d / 8;
    } else if (settings.articulation == Articulation::Staccato) {
      sounding = 3 * d / 4;
      gap = d / 4;
    }
    if (sounding == 0) sounding = 1;
    queue({1, unitsToTicks(sounding), static_cast<uint16_t>(kDivisorClock / frequency)});
    if (gap > 0) queue({0, unitsToTicks(gap), kSilentDivisor});
  };

  while (const auto command = in.peek()) {
    ++in.at;
    switch (*command) {
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
        int semitone = kLetterSemitone[*command - 'A'];
        if (in.take('#') || in.take('+')) {
          if (*command == 'B' || *command == 'E') in.refuse();
          ++semitone;
        } else if (in.take('-')) {
          if (*command == 'C' || *command == 'F') in.refuse();
          --semitone;
        }
        const int32_t length = in.optionalLength(settings.length);
        note(noteFrequency(settings.octave, semitone), length);
        break;
      }
      case 'N': {
        const int32_t n = in.numberIn(0, 84);
        const int32_t length = in.optionalLength(settings.length);
        note(n == 0 ? 0 : noteFrequency((n - 1) / 12, (n - 1) % 12), length);
        break;
      }
      case 'O':
        settings.octave = static_cast<uint8_t>(in.numberIn(0, 6));
        break;
      case '<':
        if (settings.octave > 0) --settings.octave;
        break;
      case '>':
        if (settings.octave < 6) ++settings.octave;
        break;
      case 'L':
        settings.length = static_cast<uint8_t>(in.numberIn(1, 64));
        break;
      case 'T':
        settings.tempo = static_cast<uint8_t>(in.numberIn(32, 255));
        break;
      case 'P': {
        const int32_t length = in.numberIn(0, 64);
        if (length == 0) break;
        const uint32_t d = in.duration(settings.tempo, length);
        queue({1, unitsToTicks(d), kSilentDivisor});
        break;
      }
      case 'M': {
        const auto mode = in.peek();
        if (!mode) in.refuse();
        ++in.at;
        switch (*mode) {
          case 'N': settings.articulation = Articulation::Normal; break;
          case 'L': settings.articulation = Articulation::Legato; break;
          case 'S': settings.articulation = Articulation::Staccato; break;
          case 'F': settings.background = false; break;
          case 'B': settings.background = true; break;
          default: in.refuse();
        }
        break;
      }
      default:
        // Among them X: there are no string variables to play here.
        in.refuse();
    }
  }

  checkUserBreak();
  if ((firstWait && queuedNote) || stoppedWithTones()) start();
  if (settings.background) return;
  while (busy()) {
    checkUserBreak();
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
    ++bells_;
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

uint32_t MusicPlayer::bellsRung() const {
  std::lock_guard lock(mutex_);
  return bells_;
}

}  // namespace zimbrook
