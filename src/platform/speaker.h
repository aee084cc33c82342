#pragma once

#include <atomic>
#include <cstdint>

#include "platform/program_clock.h"

namespace zimbrook {

// The PC speaker: timer channel 2 makes a square wave of 1193182/divisor Hz,
// and the speaker passes it while it is switched on. The music player sets
// these; a backend turns them into sound.
class Speaker {
 public:
  // Far above hearing: the speaker is on but silent.
  static constexpr uint16_t kSilentDivisor = 18;

  void setDivisor(uint16_t divisor) { divisor_.store(divisor, std::memory_order_release); }
  void switchOn(bool on) { on_.store(on, std::memory_order_release); }

  uint16_t divisor() const { return divisor_.load(std::memory_order_acquire); }
  bool on() const { return on_.load(std::memory_order_acquire); }

  // A divisor of 0 counts as 65536, as the timer does.
  static double frequency(uint16_t divisor) { return kTimerHz / (divisor ? divisor : 65536); }

 private:
  std::atomic<uint16_t> divisor_{kSilentDivisor};
  std::atomic<bool> on_{false};
};

}  // namespace zimbrook
