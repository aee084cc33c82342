#include "capture/square_wave.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "machine/program_clock.h"

namespace zimbrook {

namespace {

// The step kernel: a Kaiser-windowed sinc. With 48 taps this passes up to
// about 18 kHz and stops everything from about 24 kHz at 48 kHz, which is
// what keeps the upper harmonics of high notes from folding back.
constexpr double kCutoff = 21000.0 / 48000.0;  // of the sample rate
constexpr double kBeta = 9.0;
constexpr int kOversample = 256;
constexpr double kNever = std::numeric_limits<double>::infinity();

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; term > sum * 1e-17; ++k) {
    term *= q / (double(k) * k);
    sum += term;
  }
  return sum;
}

// The band-limited unit step minus the ideal one, sampled kOversample times
// a sample over the kernel's span: -1 at its start, 0 at its end.
struct StepTable {
  static constexpr int kSpan = 2 * SquareWave::delaySamples();
  std::vector<double> residual;

  StepTable() {
    const double half = kSpan / 2.0;
    const double norm = besselI0(kBeta);
    auto kernel = [&](double x) {
      const double u = (x - half) / half;
      const double window = besselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / norm;
      const double a = 2.0 * kCutoff * (x - half);
      const double sinc = a == 0.0 ? 1.0 : std::sin(std::numbers::pi * a) / (std::numbers::pi * a);
      return 2.0 * kCutoff * sinc * window;
    };
    // Integrated by Simpson's rule over each table step.
    const int entries = kSpan * kOversample;
    std::vector<double> step(entries + 1, 0.0);
    const double dx = 1.0 / kOversample;
    for (int i = 0; i < entries; ++i) {
      const double x = i * dx;
      step[i + 1] = step[i] + dx / 6.0 * (kernel(x) + 4.0 * kernel(x + dx / 2) + kernel(x + dx));
    }
    // One spare entry so an interpolation at the very end stays in range.
    residual.assign(entries + 2, 0.0);
    for (int i = 0; i <= entries; ++i) residual[i] = step[i] / step[entries] - 1.0;
  }
};

const StepTable& stepTable() {
  static const StepTable table;
  return table;
}

int16_t toSample(double v) {
  return int16_t(std::clamp(std::lround(v), long(INT16_MIN), long(INT16_MAX)));
}

}  // namespace

SquareWave::SquareWave(int sampleRate, double level)
    : rate_(sampleRate), amplitude_(level * 32767.0) {
  stepTable();
  pending_.reserve(64);
}

bool SquareWave::silent(uint32_t divisor) { return kTimerHz / divisor > kHighestTone; }

void SquareWave::change(double time, bool on, uint16_t divisor) {
  if (!(time >= latest_)) time = latest_;
  latest_ = time;
  pending_.push_back({time, on, divisor ? divisor : 65536u});
}

double SquareWave::edgeSample() const { return (base_ + double(edge_) / kTimerHz) * rate_; }

// Edges of a silent wave that keeps its divisor change nothing; they are
// skipped, and caught up with when a new divisor is written.
bool SquareWave::edgeIsEvent() const { return on_ && !(silent(current_) && loaded_ == current_); }

void SquareWave::render(double until, std::vector<int16_t>& out) {
  if (!std::isfinite(until)) return;
  latest_ = std::max(latest_, until);
  const double end = until * rate_;
  const int64_t endSample = int64_t(std::ceil(end));
  for (;;) {
    const bool haveChange = head_ < pending_.size();
    const double changeAt = haveChange ? pending_[head_].time * rate_ : kNever;
    const double edgeAt = edgeIsEvent() ? edgeSample() : kNever;
    const double at = std::min(changeAt, edgeAt);
    if (!(at < end)) break;
    // Samples up to the event are untouched by it.
    emitUntil(std::min(int64_t(std::floor(at)) + 1, endSample), out);
    // On a tie the change goes first, so a divisor written at an edge
    // times the half-wave that starts there.
    if (changeAt <= edgeAt)
      applyChange(pending_[head_++]);
    else
      applyEdge();
  }
  emitUntil(endSample, out);
  pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(head_));
  head_ = 0;
}

void SquareWave::applyChange(const Change& c) {
  if (c.on && !on_) {
    on_ = true;
    loaded_ = current_ = c.divisor;
    high_ = true;
    base_ = c.time;
    edge_ = (current_ + 1) / 2;
    updateLevel(c.time * rate_);
  } else if (!c.on && on_) {
    on_ = false;
    loaded_ = c.divisor;
    updateLevel(c.time * rate_);
  } else {
    if (on_ && !edgeIsEvent()) catchUpSilentEdges(c.time);
    loaded_ = c.divisor;
  }
}

void SquareWave::applyEdge() {
  const double at = edgeSample();
  high_ = !high_;
  current_ = loaded_;
  // The timer's square-wave mode: high for the rounded-up half, low for the
  // rest.
  edge_ += high_ ? (current_ + 1) / 2 : current_ / 2;
  updateLevel(at);
}

// Brings the skipped edges of a silent wave up to `time`, whole periods at
// once, so the next edge is the first at or after it.
void SquareWave::catchUpSilentEdges(double time) {
  const double target = (time - base_) * kTimerHz;
  if (double(edge_) >= target) return;
  const int64_t periods = int64_t((target - double(edge_)) / current_);
  edge_ += periods * int64_t(current_);
  while (double(edge_) < target) {
    high_ = !high_;
    edge_ += high_ ? (current_ + 1) / 2 : current_ / 2;
  }
}

void SquareWave::updateLevel(double at) {
  const double level = on_ && !silent(current_) ? (high_ ? amplitude_ : -amplitude_) : 0.0;
  if (level != level_) addStep(at, level - level_);
  level_ = level;
}

void SquareWave::addStep(double at, double delta) {
  // The step reaches the samples after `at`; all before it are out, so
  // the first it touches is next_.
  const int64_t first = std::max(int64_t(std::floor(at)) + 1, next_);
  const double pos = (double(first) - at) * kOversample;
  const int64_t index = int64_t(pos);
  const double frac = pos - double(index);
  const double* r = stepTable().residual.data();
  for (int k = 0; k < 2 * kHalfWidth; ++k) {
    const int64_t i = index + int64_t(k) * kOversample;
    if (i >= 2 * kHalfWidth * kOversample) break;
    ring_[size_t(first + k) & (kRingSize - 1)] += delta * (r[i] + frac * (r[i + 1] - r[i]));
  }
  ringEnd_ = std::max(ringEnd_, first + 2 * kHalfWidth);
}

void SquareWave::emitUntil(int64_t end, std::vector<int16_t>& out) {
  for (; next_ < end && next_ < ringEnd_; ++next_) {
    double& pending = ring_[size_t(next_) & (kRingSize - 1)];
    out.push_back(toSample(level_ + pending));
    pending = 0.0;
  }
  if (next_ < end) {
    out.insert(out.end(), size_t(end - next_), toSample(level_));
    next_ = end;
  }
}

}  // namespace zimbrook
