#include "capture/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "machine/program_clock.h"
#include "machine/speaker.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

constexpr int kRate = SquareWave::kDefaultRate;
constexpr double kAmplitude = SquareWave::kDefaultLevel * 32767;
constexpr double kDelay = double(SquareWave::delaySamples()) / kRate;

struct Change {
  double time;
  bool on;
  uint16_t divisor;
};

std::vector<int16_t> play(const std::vector<Change>& changes, double until) {
  SquareWave wave;
  for (const Change& c : changes) wave.change(c.time, c.on, c.divisor);
  std::vector<int16_t> out;
  wave.render(until, out);
  return out;
}

double ticks(double n) { return n / kTimerHz; }

TEST(SquareWave, PlaysTheTimerFrequencyAtAModerateLevel) {
  // The lowest and highest notes, A440, an even divisor, and 0 as 65536.
  for (uint16_t divisor : {18356, 2711, 151, 150, 0}) {
    const auto s = play({{0.0, true, divisor}}, 1.2);
    const double f = Speaker::frequency(divisor);
    EXPECT_NEAR(toneFrequency(s, kRate, 0.1, 1.1) / f, 1.0, 0.005) << divisor;
    // A square wave's fundamental is 4/pi of its level.
    const double fundamental = amplitudesAt(s, kRate, 0.1, 1.1, {f})[0];
    EXPECT_NEAR(fundamental / (4 / std::numbers::pi * kAmplitude), 1.0, 0.05) << divisor;
  }
}

TEST(SquareWave, HighNotesHaveNoAliases) {
  // The top note, its even neighbour, C8, and the highest tone still played.
  for (uint16_t divisor : {151, 150, 285, 60}) {
    const double f = Speaker::frequency(divisor);
    const auto s = play({{0.0, true, divisor}}, 1.2);
    // Every harmonic above half the rate folds back to a frequency of its own.
    std::vector<double> folded;
    for (int k = 2; k <= 60; ++k) {
      if (k * f < kRate / 2.0) continue;
      double a = std::fmod(k * f, kRate);
      if (a > kRate / 2.0) a = kRate - a;
      bool clear = a > 20.0 && a < kRate / 2.0 - 20.0;
      for (int h = 1; h * f < kRate / 2.0; ++h) clear = clear && std::abs(a - h * f) > 20.0;
      if (clear) folded.push_back(a);
    }
    ASSERT_FALSE(folded.empty());
    const double fundamental = amplitudesAt(s, kRate, 0.1, 1.1, {f})[0];
    const auto aliases = amplitudesAt(s, kRate, 0.1, 1.1, folded);
    for (size_t i = 0; i < folded.size(); ++i)
      EXPECT_LT(20 * std::log10(aliases[i] / fundamental), -50.0)
          << "divisor " << divisor << ": alias at " << folded[i] << " Hz";
  }
}

TEST(SquareWave, SilentWhenOffOrAboveHearing) {
  struct Case {
    const char* what;
    std::vector<Change> changes;
    double from;  // where silence must have set in
  };
  const std::vector<Case> cases = {
      {"never on", {}, 0.0},
      {"divisor 18", {{0.0, true, 18}}, 0.0},
      {"divisor 1", {{0.0, true, 1}}, 0.0},
      {"20.2 kHz", {{0.0, true, 59}}, 0.0},
      {"switched off", {{0.0, true, 2711}, {0.2, false, 2711}}, 0.2 + 2 * kDelay},
      // After the running half-wave ends.
      {"tone then 18", {{0.0, true, 2711}, {0.2, true, 18}}, 0.2 + ticks(1356) + 2 * kDelay},
  };
  for (const Case& c : cases) {
    const auto s = play(c.changes, 0.5);
    EXPECT_LE(peakLevel(s, kRate, c.from, 0.5), 1) << c.what;
    if (!c.changes.empty() && c.from > 0) {
      EXPECT_GT(peakLevel(s, kRate, 0.0, 0.2), kAmplitude) << c.what;
    }
  }
}

TEST(SquareWave, NewDivisorTakesEffectAtTheNextEdge) {
  // 100 Hz, halves of 5966 ticks; 2387 is written in the third half.
  const auto s = play({{0.0, true, 11932}, {0.0123, true, 2387}}, 0.03);
  const auto found = crossings(s, kRate, 0.0, 0.03);
  // The third half ends in full; then the new low half (1193 ticks) and
  // high half (1194).
  const double expected[] = {ticks(5966), ticks(11932), ticks(17898), ticks(17898 + 1193),
                             ticks(17898 + 2387)};
  ASSERT_GE(found.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_NEAR(found[i].time - kDelay, expected[i], 2e-6) << i;
    EXPECT_EQ(found[i].rising, i % 2 == 1) << i;
  }
}

TEST(SquareWave, OddDivisorsStayHighOneTickLonger) {
  for (uint16_t divisor : {151, 2711, 150}) {
    const auto s = play({{0.0, true, divisor}}, 1.2);
    // The mean over whole periods shows the difference of the halves.
    const double periods = std::floor(kTimerHz / divisor);
    const size_t begin = size_t(0.1 * kRate);
    const size_t end = begin + size_t(std::lround(periods * divisor / kTimerHz * kRate));
    double sum = 0;
    for (size_t n = begin; n < end; ++n) sum += s[n];
    const double expected = divisor % 2 ? kAmplitude / divisor : 0.0;
    EXPECT_NEAR(sum / double(end - begin), expected, std::max(0.5, 0.2 * expected)) << divisor;
  }
}

TEST(SquareWave, StepsLandAtTheirExactTimesBetweenSamples) {
  for (double fraction : {0.0, 0.25, 0.5, 0.75}) {
    const double on = 0.01 + fraction / kRate, off = 0.02 + fraction / kRate;
    // 18.2 Hz: no edge of the wave in between, so the wave starts high.
    const auto s = play({{on, true, 0}, {off, false, 0}}, 0.03);
    const auto found = crossings(s, kRate, 0.0, 0.03, kAmplitude / 2, 1000);
    ASSERT_EQ(found.size(), 2u) << fraction;
    EXPECT_TRUE(found[0].rising);
    EXPECT_NEAR(found[0].time - kDelay, on, 0.1 / kRate) << fraction;
    EXPECT_NEAR(found[1].time - kDelay, off, 0.1 / kRate) << fraction;
  }
}

TEST(SquareWave, ToneAfterASilentDivisorStartsAtOnce) {
  // The silent wave's edges come every 9 ticks; the tone starts at the next.
  const auto s = play({{0.0, true, 18}, {0.3000017, true, 2711}}, 1.0);
  const double start = soundStart(s, kRate, 0.0, kAmplitude / 2) - kDelay;
  EXPECT_GE(start, 0.3000017 - 1e-6);
  EXPECT_LE(start, 0.3000017 + ticks(9) + 1e-6);
  EXPECT_NEAR(toneFrequency(s, kRate, 0.35, 0.95) / Speaker::frequency(2711), 1.0, 0.005);
}

TEST(SquareWave, RenderingInPiecesGivesTheSameSamples) {
  const std::vector<Change> script = {{0.0103, true, 2711}, {0.05, true, 151}, {0.0731, false, 151},
                                      {0.1, true, 1193},    {0.12, true, 18},  {0.2, true, 4560},
                                      {0.25, true, 0},      {0.3, false, 0},   {0.31, true, 150},
                                      {0.3102, false, 150}};
  const double end = 0.4;
  const auto whole = play(script, end);
  EXPECT_EQ(whole.size(), size_t(std::ceil(end * kRate)));

  // Each piece is rendered once every change before its end is known.
  SquareWave wave;
  std::vector<int16_t> pieces;
  size_t given = 0;
  const double steps[] = {1e-6, 3.7e-4, 3.1e-3, 1.7e-2, 2e-5};
  double until = 0.0;
  for (int i = 0; until < end; ++i) {
    until = std::min(end, until + steps[i % std::size(steps)]);
    for (; given < script.size() && script[given].time < until; ++given)
      wave.change(script[given].time, script[given].on, script[given].divisor);
    wave.render(until, pieces);
  }
  EXPECT_EQ(pieces, whole);
}

TEST(SquareWave, SampleCountMatchesTheSpan) {
  SquareWave wave;
  wave.change(0.0, true, 2711);
  std::vector<int16_t> out;
  for (double until : {1.0 / 3, 0.5, 0.5, 2.75, 10.0}) {
    wave.render(until, out);
    EXPECT_NEAR(double(out.size()), until * kRate, 1.0) << until;
  }
  // Going back renders nothing.
  wave.render(4.0, out);
  EXPECT_NEAR(double(out.size()), 10.0 * kRate, 1.0);
}

TEST(SquareWave, EarlierTimesCountAsTheLatest) {
  EXPECT_EQ(play({{0.2, true, 2711}, {0.1999, true, 151}}, 0.5),
            play({{0.2, true, 2711}, {0.2, true, 151}}, 0.5));

  // A change dated before what was already rendered happens at its end.
  auto lateOff = [](double time) {
    SquareWave wave;
    wave.change(0.0, true, 2711);
    std::vector<int16_t> out;
    wave.render(0.25, out);
    wave.change(time, false, 2711);
    wave.render(0.5, out);
    return out;
  };
  EXPECT_EQ(lateOff(0.1), lateOff(0.25));
}

}  // namespace
}  // namespace zimbrook
