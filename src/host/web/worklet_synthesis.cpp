// The speaker's synthesis alone, for the page's audio worklet: a small
// WebAssembly module of its own (no threads, no JavaScript glue) that
// renders the changes the worklet takes from the program's ring with the
// same SquareWave as the native sound, a block of 128 samples at a time.
// Times are program seconds since the last restart.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/square_wave.h"
#include "machine/program_clock.h"

namespace zimbrook {
namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 128;

std::optional<SquareWave> wave;
std::vector<int16_t> samples;
float block[kBlock];
int64_t rendered = 0;        // samples since the restart
double latestChange = -1.0;  // the time of the last change given
bool silentState = true;     // the last change given leaves the speaker quiet
int quietSamples = 0;        // samples of 0 at the end of what was rendered

bool silent(bool on, int divisor) {
  const double d = divisor ? divisor : 65536;
  return !on || kTimerHz / d > SquareWave::kHighestTone;
}

}  // namespace
}  // namespace zimbrook

using namespace zimbrook;

extern "C" {

// A fresh wave at time 0, with the speaker on or off at `divisor`.
void synthesis_restart(int on, int divisor) {
  wave.emplace(kRate);
  wave->change(0.0, on != 0, uint16_t(divisor));
  samples.reserve(2 * kBlock);
  rendered = 0;
  latestChange = 0.0;
  silentState = silent(on != 0, divisor);
  quietSamples = 0;
}

// From `seconds` on the speaker is on or off at `divisor`. A time already
// rendered counts as the next sample's.
void synthesis_change(double seconds, int on, int divisor) {
  if (!wave) synthesis_restart(0, 0);
  wave->change(seconds, on != 0, uint16_t(divisor));
  latestChange = std::max(latestChange, seconds);
  silentState = silent(on != 0, divisor);
}

// The next 128 samples, -1..1: every change before their end must have
// been given.
const float* synthesis_render() {
  if (!wave) synthesis_restart(0, 0);
  samples.clear();
  // Half a sample short of the block's end: the wave makes every sample
  // whose time is before it, exactly 128 however the division rounds.
  wave->render((double(rendered + kBlock) - 0.5) / kRate, samples);
  samples.resize(kBlock, samples.empty() ? int16_t{0} : samples.back());
  for (int i = 0; i < kBlock; ++i) {
    block[i] = float(samples[size_t(i)]) / 32768.0f;
    quietSamples = samples[size_t(i)] == 0 ? quietSamples + 1 : 0;
  }
  rendered += kBlock;
  return block;
}

// The speaker is quiet, every change given has been rendered and the
// steps' band-limited tails have died away: silence until the next change.
int synthesis_quiet() {
  return silentState && latestChange * kRate < double(rendered) - 0.5 &&
         quietSamples >= 2 * SquareWave::delaySamples();
}

}  // extern "C"
