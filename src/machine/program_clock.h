#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zimbrook {

// The PC's timer chip runs at 1193182 Hz; the clock tick divides it by 65536.
// The music player works out its note divisors with 1193180 on purpose,
// as its arithmetic always did (kRoundedTimerHz in sound/music_string.cpp).
inline constexpr double kTimerHz = 1193182.0;
inline constexpr double kTickSeconds = 65536.0 / kTimerHz;
inline constexpr double kSecondsPerDay = 86400.0;

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The one time base of the machine: the steady clock times a scale. The
// tick, the fast tick and the time of day all run on program time, so a
// raised scale speeds them up together.
//
// A test can put the clock in manual mode, where program time only moves
// when told to (or by a fixed step on every reading).
class ProgramClock {
 public:
  using Steady = std::chrono::steady_clock;

  // startTimeOfDay: seconds since local midnight at program time 0.
  void start(double scale, double startTimeOfDay);
  void startManual(double startTimeOfDay, double stepPerReading = 0.0);

  double scale() const { return scale_; }
  // Program time moves only when told to (or when read).
  bool manual() const { return manual_; }
  double startTimeOfDay() const { return startTimeOfDay_; }

  // Program seconds since start.
  double elapsed() const;
  // Manual mode only.
  void advance(double programSeconds);

  // When, in real time, program time reaches the given value.
  Steady::time_point realTimeAt(double programSeconds) const;

  // The time of day as the operating system reports it: it advances with
  // the clock tick, as the PC's did, and wraps at midnight.
  TimeOfDay timeOfDay() const;

  // Local wall time now, as seconds since midnight.
  static double localTimeOfDayNow();

 private:
  Steady::time_point start_{};
  double scale_ = 1.0;
  double startTimeOfDay_ = 0.0;
  bool manual_ = false;
  double manualStep_ = 0.0;
  mutable std::atomic<int64_t> manualNanos_{0};
};

// Splits seconds since midnight (already wrapped) into the operating
// system's fields, hundredths truncated.
TimeOfDay splitTimeOfDay(double secondsSinceMidnight);

}  // namespace zimbrook
