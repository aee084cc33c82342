/*
 * Converts between steady time and program time through one start point and scale, and derives the
 * time of day from program time. In manual mode elapsed() reads a nanosecond counter instead,
 * which advance() and the readings themselves move.
 */
#include "machine/program_clock.h"

#include <cmath>
#include <ctime>

namespace zimbrook {

void ProgramClock::start(double scale, double startTimeOfDay) {
  scale_ = scale;
  startTimeOfDay_ = startTimeOfDay;
  manual_ = false;
  start_ = Steady::now();
}

void ProgramClock::startManual(double startTimeOfDay, double stepPerReading) {
  scale_ = 1.0;
  startTimeOfDay_ = startTimeOfDay;
  manual_ = true;
  manualStep_ = stepPerReading;
  manualNanos_.store(0);
  start_ = Steady::now();
}

double ProgramClock::elapsed() const {
  if (manual_) {
    const auto step = static_cast<int64_t>(std::llround(manualStep_ * 1e9));
    // fetch_add gives the value before the step: with a step of 0.5 s the readings are 0, 0.5,
    // 1.0.
    return static_cast<double>(manualNanos_.fetch_add(step)) * 1e-9;
  }
  const std::chrono::duration<double> real = Steady::now() - start_;
  return real.count() * scale_;
}

void ProgramClock::advance(double programSeconds) {
  manualNanos_.fetch_add(static_cast<int64_t>(std::llround(programSeconds * 1e9)));
}

ProgramClock::Steady::time_point ProgramClock::realTimeAt(double programSeconds) const {
  // At scale 2, program second 10 comes 5 real seconds after start_.
  const std::chrono::duration<double> real(programSeconds / scale_);
  return start_ + std::chrono::duration_cast<Steady::duration>(real);
}

TimeOfDay ProgramClock::timeOfDay() const {
  // Only whole ticks count: 1.0 s elapsed holds 18 of them, so the time of day has moved on by
  // about 0.989 s.
  const double ticks = std::floor(elapsed() / kTickSeconds);
  return splitTimeOfDay(std::fmod(startTimeOfDay_ + ticks * kTickSeconds, kSecondsPerDay));
}

double ProgramClock::localTimeOfDayNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec * 1e-9;
}

TimeOfDay splitTimeOfDay(double seconds) {
  auto centis = static_cast<int64_t>(std::floor(seconds * 100.0));
  // The second modulo brings negative values into the day: -1 becomes 8639999, which is
  // 23:59:59.99.
  centis = ((centis % 8640000) + 8640000) % 8640000;
  TimeOfDay t;
  t.hundredths = static_cast<int>(centis % 100);
  const int64_t whole = centis / 100;
  t.second = static_cast<int>(whole % 60);
  t.minute = static_cast<int>(whole / 60 % 60);
  t.hour = static_cast<int>(whole / 3600);
  return t;
}

}  // namespace zimbrook
