#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "machine/program_clock.h"

namespace zimbrook {

// Told of every change of the speaker, in order, with the program time it
// happens at. A recording or a sound device turns the changes into sound.
class SpeakerListener {
 public:
  virtual ~SpeakerListener() = default;
  // From program time `time` on, the speaker is switched on or off and the
  // tone generator holds `divisor`.
  virtual void speakerChanged(double time, bool on, uint16_t divisor) = 0;
};

// Hands every change on to each of several listeners, in order: a
// recording and a sound device at once. Set up before the run starts.
class SpeakerFanOut : public SpeakerListener {
 public:
  void add(SpeakerListener* listener) { listeners_.push_back(listener); }
  bool empty() const { return listeners_.empty(); }
  void speakerChanged(double time, bool on, uint16_t divisor) override {
    for (SpeakerListener* listener : listeners_) listener->speakerChanged(time, on, divisor);
  }

 private:
  std::vector<SpeakerListener*> listeners_;
};

// The PC speaker: timer channel 2 makes a square wave of 1193182/divisor Hz,
// and the speaker passes it while it is switched on. The music player sets
// these; a listener turns them into sound.
class Speaker {
 public:
  // Far above hearing: the speaker is on but silent.
  static constexpr uint16_t kSilentDivisor = 18;

  void setDivisor(uint16_t divisor, double time) {
    std::lock_guard lock(mutex_);
    change(on_, divisor, time);
  }
  void switchOn(bool on, double time) {
    std::lock_guard lock(mutex_);
    change(on, divisor_, time);
  }

  uint16_t divisor() const {
    std::lock_guard lock(mutex_);
    return divisor_;
  }
  bool on() const {
    std::lock_guard lock(mutex_);
    return on_;
  }

  // Set before the run starts, cleared after it ended.
  void setListener(SpeakerListener* listener) {
    std::lock_guard lock(mutex_);
    listener_ = listener;
  }

  // A divisor of 0 counts as 65536, as the timer does.
  static double frequency(uint16_t divisor) { return kTimerHz / (divisor ? divisor : 65536); }

 private:
  // Under the lock, so listeners hear the changes in order.
  void change(bool on, uint16_t divisor, double time) {
    if (on == on_ && divisor == divisor_) return;
    on_ = on;
    divisor_ = divisor;
    if (listener_) listener_->speakerChanged(time, on, divisor);
  }

  mutable std::mutex mutex_;
  bool on_ = false;
  uint16_t divisor_ = kSilentDivisor;
  SpeakerListener* listener_ = nullptr;
};

}  // namespace zimbrook
