#include "sound/music_string.h"

#include <utility>

#include "machine/speaker.h"

namespace zimbrook {

namespace {

// Octave 6; lower octaves halve these with the halves rounding up.
constexpr uint16_t kTopOctave[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                     5920, 6272, 6645, 7040, 7459, 7902};
// The letters A to G as semitones from C.
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};
// A note's divisor is this over its frequency: the timer's rate rounded to
// 1193180, as the player's arithmetic always had it, not the 1193182 Hz the
// timer really runs at (kTimerHz). The real rate would make octave 0's E
// (82 Hz) 14551 instead of 14550.
constexpr uint32_t kRoundedTimerHz = 1193180;
// Rests and gaps: the speaker stays on, far above hearing.
constexpr uint16_t kSilentDivisor = Speaker::kSilentDivisor;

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

}  // namespace

MusicStringReader::MusicStringReader(std::string_view text, MusicState& settings)
    : text_(text), settings_(settings) {}

std::optional<ToneEntry> MusicStringReader::next() {
  if (gap_) return std::exchange(gap_, std::nullopt);
  if (refused_) return std::nullopt;
  try {
    while (const auto c = peek()) {
      ++at_;
      if (const auto entry = command(*c)) return entry;
    }
  } catch (const Refusal&) {
    refused_ = true;
  }
  return std::nullopt;
}

// Carries out one command; the entry it starts, if it plays anything.
std::optional<ToneEntry> MusicStringReader::command(char c) {
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G': {
      int semitone = kLetterSemitone[c - 'A'];
      if (take('#') || take('+')) {
        if (c == 'B' || c == 'E') refuse();
        ++semitone;
      } else if (take('-')) {
        if (c == 'C' || c == 'F') refuse();
        --semitone;
      }
      const int32_t length = optionalLength(settings_.length);
      return note(noteFrequency(settings_.octave, semitone), length);
    }
    case 'N': {
      const int32_t n = numberIn(0, 84);
      const int32_t length = optionalLength(settings_.length);
      return note(n == 0 ? 0 : noteFrequency((n - 1) / 12, (n - 1) % 12), length);
    }
    case 'O': settings_.octave = static_cast<uint8_t>(numberIn(0, 6)); return std::nullopt;
    case '<':
      if (settings_.octave > 0) --settings_.octave;
      return std::nullopt;
    case '>':
      if (settings_.octave < 6) ++settings_.octave;
      return std::nullopt;
    case 'L': settings_.length = static_cast<uint8_t>(numberIn(1, 64)); return std::nullopt;
    case 'T': settings_.tempo = static_cast<uint8_t>(numberIn(32, 255)); return std::nullopt;
    case 'P': {
      const int32_t length = numberIn(0, 64);
      if (length == 0) return std::nullopt;
      return ToneEntry{1, unitsToTicks(duration(settings_.tempo, length)), kSilentDivisor};
    }
    case 'M': {
      const auto mode = peek();
      if (!mode) refuse();
      ++at_;
      switch (*mode) {
        case 'N': settings_.articulation = Articulation::Normal; break;
        case 'L': settings_.articulation = Articulation::Legato; break;
        case 'S': settings_.articulation = Articulation::Staccato; break;
        case 'F': settings_.background = false; break;
        case 'B': settings_.background = true; break;
        default: refuse();
      }
      return std::nullopt;
    }
    default:
      // Among them X: there are no string variables to play here.
      refuse();
  }
}

// The sounding part of a note (frequency 0: a rest); its gap, if it has
// one, waits in gap_.
ToneEntry MusicStringReader::note(uint16_t frequency, int32_t length) {
  const uint32_t d = duration(settings_.tempo, length);
  if (frequency == 0) return {1, unitsToTicks(d), kSilentDivisor};
  uint32_t sounding = d, gap = 0;
  if (settings_.articulation == Articulation::Normal) {
    sounding = 7 * d / 8;
    gap = d / 8;
  } else if (settings_.articulation == Articulation::Staccato) {
    sounding = 3 * d / 4;
    gap = d / 4;
  }
  if (sounding == 0) sounding = 1;
  if (gap > 0) gap_ = ToneEntry{0, unitsToTicks(gap), kSilentDivisor};
  return {1, unitsToTicks(sounding), static_cast<uint16_t>(kRoundedTimerHz / frequency)};
}

void MusicStringReader::skipBlanks() {
  while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
}

std::optional<char> MusicStringReader::peek() {
  skipBlanks();
  if (at_ == text_.size()) return std::nullopt;
  const char c = text_[at_];
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool MusicStringReader::take(char c) {
  if (peek() != c) return false;
  ++at_;
  return true;
}

bool MusicStringReader::digitNext() {
  const auto c = peek();
  return c && *c >= '0' && *c <= '9';
}

// One to five digits after an optional sign; a ";" right after is skipped.
int32_t MusicStringReader::number() {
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
    value = value * 10 + (text_[at_++] - '0');
  }
  if (digits == 0) refuse();
  take(';');
  return negative ? -value : value;
}

int32_t MusicStringReader::numberIn(int32_t low, int32_t high) {
  const int32_t value = number();
  if (value < low || value > high) refuse();
  return value;
}

// A note's own length, if it gives one: 1-64, 0 for the current length.
int32_t MusicStringReader::optionalLength(int32_t current) {
  if (!digitNext()) return current;
  const int32_t length = numberIn(0, 64);
  return length == 0 ? current : length;
}

// d in units of 1.5 fast ticks, with its dots.
uint32_t MusicStringReader::duration(int32_t tempo, int32_t length) {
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

}  // namespace zimbrook
