#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zimbrook {

enum class Articulation : uint8_t { Normal, Legato, Staccato };

// The player's settings; they carry over from one tune to the next for the
// whole run.
struct MusicState {
  uint8_t tempo = 120;  // quarter notes per minute, 32-255
  uint8_t octave = 4;   // 0-6
  uint8_t length = 4;   // 1 whole, 4 quarter, ... 64
  Articulation articulation = Articulation::Normal;
  bool background = false;

  bool operator==(const MusicState&) const = default;
};

// One queued tone. kind 1 starts a note or a rest, kind 0 is the silent gap
// after a note. Durations are in fast ticks.
struct ToneEntry {
  uint8_t kind = 0;
  uint16_t duration = 0;
  uint16_t divisor = 0;

  bool operator==(const ToneEntry&) const = default;
};

// Reads a music string one tone entry at a time: blanks skipped everywhere,
// lower case as upper, settings commands carried out on the way. It reads
// only as far as the entry asked for, so the player can queue each entry
// (and wait for room) before the rest is read: a string refused part-way
// has queued, and may be playing, everything before the refusal.
class MusicStringReader {
 public:
  // The settings are changed as their commands are read, and keep what was
  // read before a refusal.
  MusicStringReader(std::string_view text, MusicState& settings);

  // The next entry; nothing at the end of the text or at a command that
  // cannot be played, which refused() then tells apart.
  std::optional<ToneEntry> next();
  bool refused() const { return refused_; }

 private:
  struct Refusal {};
  [[noreturn]] static void refuse() { throw Refusal{}; }

  std::optional<ToneEntry> command(char c);
  ToneEntry note(uint16_t frequency, int32_t length);

  void skipBlanks();
  std::optional<char> peek();
  bool take(char c);
  bool digitNext();
  int32_t number();
  int32_t numberIn(int32_t low, int32_t high);
  int32_t optionalLength(int32_t current);
  uint32_t duration(int32_t tempo, int32_t length);

  std::string_view text_;
  size_t at_ = 0;
  MusicState& settings_;
  // A note's gap, handed out on the call after its sounding part.
  std::optional<ToneEntry> gap_;
  bool refused_ = false;
};

}  // namespace zimbrook
