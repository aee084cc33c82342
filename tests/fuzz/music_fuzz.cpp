// Music strings: any text, played as the script plays its tunes, one string
// after another with the settings carrying over, on the fast tick stepped
// by hand. The speaker must sound exactly the tones the string reader makes
// of the text, in order and each for its whole length, nothing lost, cut
// short or played twice, however the queue fills, drains and runs dry
// while the script is held up. A refused text ends the run through the
// run-time's own report of "Illegal function call", after a part of what
// came before it; nothing else may end it.
//
// Input: one byte of harness settings (bits 0-1: fast ticks per wait of the
// script, 1, 2, 16 or 1000; bit 2: let each tune play out before the next
// string), then the strings, separated by line feeds.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_machine.h"
#include "machine/machine.h"
#include "machine/speaker.h"
#include "runtime/run.h"
#include "sound/music_player.h"
#include "sound/music_string.h"

namespace {

using namespace zimbrook;

constexpr size_t kMaxInput = 4096;
// The fast ticks of music one input may queue, about 12 program seconds;
// a string that would pass it is cut to the longest start that does not.
constexpr long kTickBudget = 7000;
constexpr uint32_t kTicksPerWait[4] = {1, 2, 16, 1000};
constexpr uint16_t kSilent = Speaker::kSilentDivisor;

// 1193180 over the frequency of each note of octaves 0 to 6: octave 6 as
// tabled, the lower ones halved with the halves rounding up.
const std::vector<bool>& noteDivisors() {
  static const std::vector<bool> divisors = [] {
    constexpr uint32_t kOctave6[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                       5920, 6272, 6645, 7040, 7459, 7902};
    std::vector<bool> known(65536);
    for (int octave = 0; octave <= 6; ++octave)
      for (uint32_t top : kOctave6) {
        const int shift = 6 - octave;
        const uint32_t hz = shift == 0 ? top : (top >> shift) + ((top >> (shift - 1)) & 1);
        known[1193180 / hz] = true;
      }
    return known;
  }();
  return divisors;
}

bool saneDivisor(uint16_t divisor) { return divisor == kSilent || noteDivisors()[divisor]; }

// A tone the speaker held, in fast ticks. Tones of one divisor in a row
// are one tone: the speaker cannot tell them apart.
struct Tone {
  uint16_t divisor;
  long ticks;
  bool operator==(const Tone&) const = default;
};

void addTone(std::vector<Tone>& tones, uint16_t divisor, long ticks) {
  if (ticks <= 0) return;
  if (!tones.empty() && tones.back().divisor == divisor)
    tones.back().ticks += ticks;
  else
    tones.push_back({divisor, ticks});
}

// What the reader makes of a text, from the given settings on.
struct Reading {
  std::vector<ToneEntry> entries;
  long ticks = 0;
  bool refused = false;
  MusicState after;
};

Reading readTones(std::string_view text, MusicState settings) {
  Reading reading;
  MusicStringReader reader(text, settings);
  while (const auto entry = reader.next()) {
    reading.entries.push_back(*entry);
    reading.ticks += entry->duration;
  }
  reading.refused = reader.refused();
  reading.after = settings;
  return reading;
}

// Follows the speaker: checks each change and keeps the tones it sounded.
// The program clock follows the fast tick, as it would in real time, so a
// player started again after running dry starts from the tick it stopped
// at.
class SpeakerWatch final : public SpeakerListener {
 public:
  std::vector<Tone> played;

  void reset() {
    played.clear();
    on_ = false;
    divisor_ = kSilent;
    last_ = since_ = 0;
  }

  void speakerChanged(double time, bool on, uint16_t divisor) override {
    FUZZ_CHECK(time >= last_ - 1e-9, "speaker change at %.9f after one at %.9f", time, last_);
    FUZZ_CHECK(on || divisor == divisor_, "divisor %u loaded with the speaker off", divisor);
    FUZZ_CHECK(on != on_ || divisor != divisor_, "a speaker change that changes nothing");
    FUZZ_CHECK(saneDivisor(divisor), "divisor %u is neither a note nor silence", divisor);
    if (on_ && time > since_ + 1e-9)
      addTone(played, divisor_, std::lround((time - since_) / FastTick::kSeconds));
    // Switched on, it sounds what it held until the first tick loads a tone.
    since_ = on && !on_ ? time + FastTick::kSeconds : time;
    on_ = on;
    divisor_ = divisor;
    last_ = time;
    ProgramClock& clock = run().machine.clock;
    const double now = clock.elapsed();
    if (time > now) clock.advance(time - now);
  }

 private:
  bool on_ = false;
  uint16_t divisor_ = kSilent;
  double last_ = 0, since_ = 0;
};

SpeakerWatch watch;

// Lets the tune play out; false if it never stops.
bool playOut() {
  for (long ticks = 0; run().musicPlayer.running(); ++ticks) {
    if (ticks > 2 * kTickBudget + 100000) return false;
    run().machine.fastTick.step();
  }
  return true;
}

// The tones played so far are the expected ones, the last perhaps cut
// short by the end of the run.
void checkPlayedStart(const std::vector<Tone>& played, const std::vector<Tone>& expected) {
  FUZZ_CHECK(played.size() <= expected.size(), "%zu tones played of %zu", played.size(),
             expected.size());
  for (size_t i = 0; i < played.size(); ++i) {
    const bool last = i + 1 == played.size();
    FUZZ_CHECK(
        played[i].divisor == expected[i].divisor &&
            (last ? played[i].ticks <= expected[i].ticks : played[i].ticks == expected[i].ticks),
        "tone %zu: divisor %u for %ld ticks, expected %u for %ld", i, played[i].divisor,
        played[i].ticks, expected[i].divisor, expected[i].ticks);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::discardStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  const uint8_t harness = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  fuzz::freshRun();
  Machine& m = run().machine;
  // Redirected input and console output: the report is written on the
  // screen, and the end of the run does not wait for a key.
  m.inputRedirected = true;
  m.outputRedirected = false;
  m.fastTick.startManual(kTicksPerWait[harness & 3]);
  const bool playEachOut = harness & 4;
  watch.reset();
  m.speaker.setListener(&watch);

  std::vector<Tone> expected;
  long budget = kTickBudget;
  std::optional<int> ended;
  for (size_t at = 0; at <= input.size() && !ended && budget > 0;) {
    const size_t end = std::min(input.find('\n', at), input.size());
    std::string_view text = input.substr(at, end - at);
    at = end + 1;

    const MusicState before = run().musicPlayer.settings;
    Reading reading = readTones(text, before);
    if (reading.ticks > budget) {
      // The longest start of the text within the budget.
      size_t within = 0, over = text.size();
      while (over - within > 1) {
        const size_t middle = within + (over - within) / 2;
        (readTones(text.substr(0, middle), before).ticks <= budget ? within : over) = middle;
      }
      text = text.substr(0, within);
      reading = readTones(text, before);
    }
    budget -= reading.ticks;
    for (const ToneEntry& e : reading.entries) {
      FUZZ_CHECK(e.kind <= 1 && e.duration >= 1 && (e.kind == 1 || e.divisor == kSilent) &&
                     saneDivisor(e.divisor),
                 "entry kind %u, %u ticks, divisor %u", e.kind, e.duration, e.divisor);
      addTone(expected, e.divisor, e.duration);
    }

    ended = fuzz::endsRun([&] { run().musicPlayer.playMusic(text); });
    FUZZ_CHECK(run().musicPlayer.settings == reading.after,
               "the settings after a string are not those it set");
    if (ended) {
      FUZZ_CHECK(*ended == 5 && reading.refused, "a string ended the run with error %d%s", *ended,
                 reading.refused ? "" : " though it was not refused");
      FUZZ_CHECK(
          m.endReport.size() > 4 && m.endReport.starts_with("\r\n") &&
              m.endReport.ends_with("\r\n") &&
              fuzz::isReportLine(std::string_view(m.endReport).substr(2, m.endReport.size() - 4),
                                 "Illegal function call"),
          "the report of a refused string: \"%s\"", m.endReport.c_str());
      break;
    }
    FUZZ_CHECK(!reading.refused, "a refused string came back");
    if (playEachOut) FUZZ_CHECK(playOut(), "a tune that never stops");
  }

  if (ended) {
    FUZZ_CHECK(!run().musicPlayer.running() && !m.speaker.on(),
               "the music plays on after the run ended");
    checkPlayedStart(watch.played, expected);
  } else {
    FUZZ_CHECK(playOut(), "a tune that never stops");
    FUZZ_CHECK(!m.speaker.on() && !run().musicPlayer.busy(), "the speaker stays on");
    FUZZ_CHECK(watch.played.size() == expected.size(), "%zu tones played of %zu",
               watch.played.size(), expected.size());
    checkPlayedStart(watch.played, expected);
    FUZZ_CHECK(watch.played.empty() || watch.played.back() == expected.back(),
               "the last tone cut short");
  }
  m.speaker.setListener(nullptr);
  return 0;
}
