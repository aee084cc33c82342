/*
 * Queues the speaker's changes in the ring that the page's worklet reads, from play() until stop()
 * or close(), with mutex_ guarding the state both threads touch.
 */
#include "host/web/web_sound.h"

#include <algorithm>
#include <cmath>

#include "machine/program_clock.h"

namespace zimbrook {

bool WebSound::open(const ProgramClock& clock, std::string* error) {
  std::lock_guard lock(mutex_);
  if (clock_) {
    *error = "the sound device is already open";
    return false;
  }
  clock_ = &clock;
  return true;
}

void WebSound::close() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  clock_ = nullptr;
}

void WebSound::speakerChanged(double time, bool on, uint16_t divisor) {
  std::lock_guard lock(mutex_);
  on_ = on;
  divisor_ = divisor;
  ring_.setLatest(on, divisor);
  if (playing_) queue(time, on, divisor);
}

// Needs mutex_ held and clock_ set. The lag is clamped to 1000 s, so its microseconds, at most
// 1e9, fit an int32_t.
void WebSound::queue(double time, bool on, uint16_t divisor) {
  const double after = std::clamp(clock_->elapsed() - time, 0.0, 1000.0);
  ring_.write({time, on, divisor, int32_t(std::lround(after * 1e6))});
}

SpeakerRing* WebSound::play(int sampleRate) {
  std::lock_guard lock(mutex_);
  // stopped_ is never cleared, so after stop() every call gives nullptr.
  if (!clock_ || stopped_ || sampleRate != kSampleRate) return nullptr;
  if (!playing_) {
    playing_ = true;
    queue(clock_->elapsed(), on_, divisor_);
  }
  return &ring_;
}

void WebSound::stop() {
  std::lock_guard lock(mutex_);
  playing_ = false;
  stopped_ = true;
}

}  // namespace zimbrook
