#include "capture/clocked_sound.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace zimbrook {

void ClockedSound::start(const ProgramClock& clock, int bufferSamples) {
  clock_ = &clock;
  bufferSamples_ = bufferSamples;
  const size_t most = size_t(kMaxCatchUpSeconds * kSampleRate) + 4 * size_t(bufferSamples);
  ready_.clear();
  ready_.reserve(most);
  last_ = 0;
  dropped_ = 0;
  taken_.clear();
  taken_.reserve(kMaxQueued);
  future_.clear();
  future_.reserve(2 * kMaxQueued);
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
    queue_.reserve(kMaxQueued);
    overflowed_ = false;
    queueing_ = true;
    state_ = latest_;
  }
  // The wave starts with the first request; until then the speaker as it
  // is now stands for the state.
  started_ = false;
  spareAverage_ = bufferSamples;
  restart(clock.elapsed() - kLagSeconds);
}

void ClockedSound::stop() {
  std::lock_guard lock(mutex_);
  queueing_ = false;
  queue_.clear();
  overflowed_ = false;
}

void ClockedSound::speakerChanged(double time, bool on, uint16_t divisor) {
  std::lock_guard lock(mutex_);
  latest_ = {time, on, divisor};
  if (!queueing_) return;
  if (queue_.size() >= kMaxQueued) {
    // latest_ stands for all of them.
    queue_.clear();
    overflowed_ = true;
    return;
  }
  queue_.push_back(latest_);
}

void ClockedSound::restart(double at) {
  size_t passed = 0;
  while (passed < future_.size() && future_[passed].time <= at) state_ = future_[passed++];
  future_.erase(future_.begin(), future_.begin() + ptrdiff_t(passed));
  wave_ = SquareWave(kSampleRate);
  origin_ = at;
  rendered_ = at;
  wave_.change(0.0, state_.on, state_.divisor);
}

void ClockedSound::fill(int16_t* out, int samples) {
  bool overflowed;
  Change latest;
  {
    std::lock_guard lock(mutex_);
    taken_.swap(queue_);
    overflowed = overflowed_;
    overflowed_ = false;
    latest = latest_;
  }
  if (overflowed || future_.size() + taken_.size() > 2 * kMaxQueued) {
    // Too many to play: go on from the latest.
    future_.clear();
    state_ = latest;
    restart(rendered_);
  } else {
    future_.insert(future_.end(), taken_.begin(), taken_.end());
  }
  taken_.clear();

  const double until = clock_->elapsed() - kLagSeconds;
  if (std::isfinite(until) && (!started_ || until > rendered_)) {
    // The first request finds its buffer and a buffer to spare, so one that
    // comes early does not run short. Past a stall, what would be dropped at
    // once is not made at all.
    if (!started_ || until - rendered_ > kMaxCatchUpSeconds) {
      const double from = until - double(bufferSamples_ + samples) / kSampleRate;
      if (started_) {
        const long skipped = std::max(0L, std::lround((from - rendered_) * kSampleRate));
        dropped_ += ready_.size() + size_t(skipped);
      }
      ready_.clear();
      restart(from);
      started_ = true;
    }
    size_t given = 0;
    for (; given < future_.size() && future_[given].time < until; ++given) {
      state_ = future_[given];
      wave_.change(state_.time - origin_, state_.on, state_.divisor);
    }
    future_.erase(future_.begin(), future_.begin() + ptrdiff_t(given));
    wave_.render(until - origin_, ready_);
    rendered_ = until;
  }

  // A buffer is kept to spare for a request that comes early. Three to
  // spare means the device fell behind (a stall, or drift through a long
  // tone): the oldest is dropped. Too few for this request, and the last
  // level is held.
  const size_t want = size_t(samples);
  const double spare = bufferSamples_;
  if (double(ready_.size()) > double(want) + 3.0 * spare) {
    dropped_ += ready_.size() - (want + size_t(spare));
    ready_.erase(ready_.begin(), ready_.end() - ptrdiff_t(want + size_t(spare)));
    spareAverage_ = spare;
  }
  // The device's clock drifts against the program's. That is taken up in
  // silence, where a sample more or less changes nothing heard; the spare
  // is averaged so that requests coming in bursts do not count as drift.
  const double left = double(ready_.size()) - double(want);
  spareAverage_ += (left - spareAverage_) / 4.0;
  const double tolerance = spare / 8.0;
  if (spareAverage_ > spare + tolerance && left > 0.0)
    spareAverage_ -= double(dropSilence(size_t(std::min(spareAverage_ - spare, left))));
  else if (spareAverage_ < spare - tolerance)
    spareAverage_ += double(repeatSilence(size_t(spare - spareAverage_)));

  const size_t have = std::min(want, ready_.size());
  std::copy_n(ready_.begin(), have, out);
  if (have) last_ = ready_[have - 1];
  std::fill(out + have, out + want, last_);
  ready_.erase(ready_.begin(), ready_.begin() + ptrdiff_t(have));
}

// Silence here is a sample of 0 between two more (the one before may
// already be handed over); only such samples are removed or repeated, so
// every run of silence keeps its ends and the sound around it is untouched.
size_t ClockedSound::dropSilence(size_t most) {
  size_t kept = 0, dropped = 0;
  int16_t before = last_;
  for (size_t i = 0; i < ready_.size(); ++i) {
    const int16_t s = ready_[i];
    const bool inside = s == 0 && before == 0 && i + 1 < ready_.size() && ready_[i + 1] == 0;
    before = s;
    if (inside && dropped < most) {
      ++dropped;
      continue;
    }
    ready_[kept++] = s;
  }
  ready_.resize(kept);
  return dropped;
}

size_t ClockedSound::repeatSilence(size_t count) {
  int16_t before = last_;
  for (size_t i = 0; i + 1 < ready_.size(); ++i) {
    if (before == 0 && ready_[i] == 0 && ready_[i + 1] == 0) {
      ready_.insert(ready_.begin() + ptrdiff_t(i), count, int16_t{0});
      return count;
    }
    before = ready_[i];
  }
  return 0;
}

}  // namespace zimbrook
