#include "host/web/web_sound.h"

#include <chrono>
#include <vector>

namespace zimbrook {

uint32_t RingDepth::look(double seconds, uint32_t buffered, uint32_t shortBlocks) {
  // The first look finds the ring as it starts: empty.
  if (!looked_) {
    looked_ = true;
    lastLow_ = seconds;
    shortBlocks_ = shortBlocks;
    return samples_;
  }
  const bool ranShort = shortBlocks != shortBlocks_;
  shortBlocks_ = shortBlocks;
  if (ranShort || buffered < samples_ / 4) {
    lastLow_ = seconds;
    if (samples_ < kMost && seconds - lastStep_ >= kStepSeconds) {
      samples_ += kStep;
      lastStep_ = seconds;
    }
  } else if (samples_ > kLeast && seconds - lastLow_ >= kCalmSeconds &&
             seconds - lastStep_ >= kCalmSeconds) {
    samples_ -= kStep;
    lastStep_ = seconds;
  }
  return samples_;
}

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
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (playing_) sound_.stop();
  playing_ = false;
  clock_ = nullptr;
}

SoundRing* WebSound::play(int sampleRate) {
  std::lock_guard lock(mutex_);
  if (!clock_ || stopping_ || sampleRate != kSampleRate) return nullptr;
  if (!playing_) {
    playing_ = true;
    sound_.start(*clock_, kSpareSamples);
    thread_ = std::thread([this] { produce(); });
  }
  return &ring_;
}

void WebSound::produce() {
  // Woken often enough that the worklet, taking its blocks a device buffer
  // at a time, never finds the ring empty while kAheadSamples are kept on a
  // machine that wakes us on time.
  constexpr auto kTopUpEvery = std::chrono::microseconds(2000);
  using Steady = std::chrono::steady_clock;
  // A wake this late is the machine's doing: not even the deepest ring
  // lasts so long.
  constexpr auto kHeldUp = std::chrono::milliseconds(85);
  static_assert(RingDepth::kMost <= 86 * kSampleRate / 1000,
                "kHeldUp is the deepest ring's length");
  const auto started = Steady::now();
  auto due = started;  // when this wake should have come
  uint32_t shortBlocks = ring_.shortBlocks();
  RingDepth depth;
  std::vector<int16_t> samples;
  std::vector<float> converted;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    const auto woke = Steady::now();
    const uint32_t buffered = ring_.buffered();
    // Short blocks found while we slept that long past our time are
    // counted apart.
    const uint32_t shortNow = ring_.shortBlocks();
    if (shortNow != shortBlocks && woke - due > kHeldUp)
      heldUpShortBlocks_.fetch_add(shortNow - shortBlocks, std::memory_order_relaxed);
    shortBlocks = shortNow;
    const double now = std::chrono::duration<double>(woke - started).count();
    const uint32_t ahead = depth.look(now, buffered, shortNow);
    ahead_.store(ahead, std::memory_order_relaxed);
    if (buffered < ahead) {
      const size_t wanted = ahead - buffered;
      samples.resize(wanted);
      converted.resize(wanted);
      sound_.fill(samples.data(), static_cast<int>(wanted));
      for (size_t i = 0; i < wanted; ++i) converted[i] = static_cast<float>(samples[i]) / 32768.0f;
      ring_.write(converted.data(), wanted);
    }
    lock.lock();
    due = Steady::now() + kTopUpEvery;
    stop_.wait_for(lock, kTopUpEvery, [this] { return stopping_; });
  }
}

}  // namespace zimbrook
