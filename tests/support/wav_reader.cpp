/*
 * Reads a WAV file strictly and measures the sound in it. readWav walks the chunks in order, needs
 * the format before the samples, and returns at the first data chunk. The measuring functions take
 * samples with their rate; all but peakLevel turn seconds into indices through span, and
 * toneFrequency does so by way of crossings. They treat successive samples as successive moments,
 * which holds for one channel only.
 */
#include "support/wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>

namespace zimbrook {

namespace {

// Goes through uint8_t because a signed char would spread its sign into the upper bits. Nothing is
// bounds-checked here: callers compare sizes first.
uint32_t get16(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8;
}
uint32_t get32(const std::string& s, size_t at) { return get16(s, at) | get16(s, at + 2) << 16; }

std::optional<WavFile> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<WavFile> readWav(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + path);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return fail(error, "not a RIFF/WAVE file");
  WavFile wav;
  wav.riffBytes = get32(bytes, 4);
  // The RIFF size leaves out its own eight-byte header, so a 44-byte file states 36. The sum is
  // 64-bit so that a huge size cannot wrap round and match.
  if (uint64_t(wav.riffBytes) + 8 != bytes.size())
    return fail(error, "RIFF size " + std::to_string(wav.riffBytes) + " but the file has " +
                           std::to_string(bytes.size()) + " bytes");
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = get32(bytes, at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) return fail(error, "chunk " + id + " runs past the end");
    if (id == "fmt ") {
      if (size < 16) return fail(error, "short fmt chunk");
      const uint32_t format = get16(bytes, body);
      wav.channels = int(get16(bytes, body + 2));
      wav.sampleRate = int(get32(bytes, body + 4));
      const uint32_t byteRate = get32(bytes, body + 8);
      const uint32_t blockAlign = get16(bytes, body + 12);
      wav.bitsPerSample = int(get16(bytes, body + 14));
      if (format != 1 || wav.bitsPerSample != 16)
        return fail(error, "not 16-bit PCM (format " + std::to_string(format) + ", " +
                               std::to_string(wav.bitsPerSample) + " bits)");
      if (wav.channels < 1 || blockAlign != uint32_t(2 * wav.channels) ||
          byteRate != uint32_t(wav.sampleRate) * blockAlign)
        return fail(error, "inconsistent fmt chunk");
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return fail(error, "data before fmt");
      // The fmt check has made channels at least 1, so this never divides by zero.
      if (size % (2 * wav.channels) != 0) return fail(error, "data is not whole sample frames");
      wav.dataBytes = size;
      wav.samples.resize(size / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = int16_t(uint16_t(get16(bytes, body + 2 * i)));
      return wav;
    }
    // Chunks start at even offsets: a body at 20 with size 5 is followed by a pad byte, and the
    // next chunk is at 26.
    at = body + size + (size & 1);
  }
  return fail(error, "no data chunk");
}

namespace {

// Gives a half-open index range, rounding both ends up: at 8 samples a second, 0.3 to 1 gives 3 to
// 8, so samples 3 to 7. Negative times become 0 and late ones the size.
std::pair<size_t, size_t> span(size_t size, int rate, double from, double to) {
  const auto at = [&](double t) {
    return std::min(size, size_t(std::max(0.0, std::ceil(t * rate))));
  };
  return {at(from), at(to)};
}

}  // namespace

std::vector<Crossing> crossings(const std::vector<int16_t>& samples, int rate, double from,
                                double to, double level, double hysteresis) {
  const auto [begin, end] = span(samples.size(), rate, from, to);
  std::vector<Crossing> found;
  int side = 0;  // which side of the level the sound last went well past
  double lastPass = 0.0;
  for (size_t n = begin; n < end; ++n) {
    const double x = samples[n] - level;
    if (n > begin) {
      const double p = samples[n - 1] - level;
      // Interpolates between the two samples: from -300 to 100 the pass lies 0.75 of a sample
      // after the first.
      if ((p < 0) != (x < 0)) lastPass = (double(n - 1) + p / (p - x)) / rate;
    }
    const int now = x > hysteresis ? 1 : x < -hysteresis ? -1 : 0;
    // The first strong swing only sets the side. With hysteresis 1000, the samples -2000, -500,
    // 500, 2000 are recognised as a rise at the fourth, but its time is the last pass, at index
    // 1.5.
    if (now != 0 && now != side) {
      if (side != 0) found.push_back({lastPass, now > 0});
      side = now;
    }
  }
  return found;
}

double soundStart(const std::vector<int16_t>& samples, int rate, double from, double level) {
  const auto [begin, end] = span(samples.size(), rate, from, double(samples.size()) / rate);
  for (size_t n = begin; n < end; ++n) {
    const double x = std::abs(double(samples[n]));
    if (x <= level) continue;
    // Already loud at the first sample, so there is no earlier one in range to interpolate from.
    if (n == begin) return double(n) / rate;
    const double p = std::abs(double(samples[n - 1]));
    return (double(n - 1) + (level - p) / (x - p)) / rate;
  }
  return -1.0;
}

double toneFrequency(const std::vector<int16_t>& samples, int rate, double from, double to) {
  std::vector<double> rises;
  for (const Crossing& c : crossings(samples, rate, from, to))
    if (c.rising) rises.push_back(c.time);
  if (rises.size() < 2) return 0.0;
  // Rises bound whole periods, one fewer than their number: 11 rises over 0.025 s give 10 / 0.025
  // = 400 Hz.
  return double(rises.size() - 1) / (rises.back() - rises.front());
}

std::vector<double> amplitudesAt(const std::vector<int16_t>& samples, int rate, double from,
                                 double to, const std::vector<double>& frequencies) {
  const auto [begin, end] = span(samples.size(), rate, from, to);
  const size_t n = end > begin ? end - begin : 0;
  std::vector<double> windowed(n);
  double gain = 0.0;
  for (size_t i = 0; i < n; ++i) {
    // The half-sample offset keeps the window symmetric about the middle of the range.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (double(i) + 0.5) / double(n));
    windowed[i] = w * samples[begin + i];
    gain += w;
  }
  std::vector<double> result;
  for (double f : frequencies) {
    // Goertzel: the magnitude of one DFT term at any frequency.
    const double c = 2.0 * std::cos(2.0 * std::numbers::pi * f / rate);
    double s1 = 0.0, s2 = 0.0;
    for (double x : windowed) {
      const double s = x + c * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    // Rounding can leave a tiny negative power, which would make the square root NaN.
    const double power = std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2);
    // A sine's term comes to about half its amplitude times the summed weights, hence the 2 and
    // the division by gain. An empty range gives 0 instead of 0 / 0.
    result.push_back(n ? 2.0 * std::sqrt(power) / gain : 0.0);
  }
  return result;
}

int peakLevel(const std::vector<int16_t>& samples, int rate, double from, double to) {
  int most = 0;
  // Rounds down, unlike span. An empty range leaves the peak at 0.
  const size_t end = std::min(samples.size(), size_t(std::max(0.0, to * rate)));
  for (size_t n = size_t(std::max(0.0, from * rate)); n < end; ++n)
    most = std::max(most, std::abs(int(samples[n])));
  return most;
}

}  // namespace zimbrook
