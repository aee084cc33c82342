#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zimbrook {

// A 16-bit PCM WAV file as read back, with its header fields.
struct WavFile {
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint32_t riffBytes = 0;        // the RIFF chunk's size field
  uint32_t dataBytes = 0;        // the data chunk's size field
  std::vector<int16_t> samples;  // interleaved when there are several channels
};

// Reads a 16-bit PCM WAV file. Nothing, with `error` set when given, if the
// file is not one or its sizes do not agree with its length.
std::optional<WavFile> readWav(const std::string& path, std::string* error = nullptr);

// Checks on mono sound, over the samples from time `from` to `to` (seconds).

// Where the sound passes `level`, in seconds, found by interpolation. A
// crossing counts once the sound has gone `hysteresis` past the level on
// the other side, so ripple and faint tails are ignored.
struct Crossing {
  double time;
  bool rising;
};
std::vector<Crossing> crossings(const std::vector<int16_t>& samples, int rate, double from,
                                double to, double level = 0.0, double hysteresis = 1000.0);

// When the sound first goes past +-level at or after `from`, in seconds, by
// interpolation; -1 if it never does. A sound starting from silence starts
// its first half-wave here, which is not yet a crossing of 0. With `level`
// at half a step from silence, this is the time of the step.
double soundStart(const std::vector<int16_t>& samples, int rate, double from, double level);

// The largest sample, as a magnitude, from time `from` to `to`.
int peakLevel(const std::vector<int16_t>& samples, int rate, double from, double to);

// The frequency of a steady tone, from its rising zero crossings; 0 when
// there are fewer than two.
double toneFrequency(const std::vector<int16_t>& samples, int rate, double from, double to);

// The amplitude of each frequency in the sound (a sine of amplitude a gives
// a), through a Hann window.
std::vector<double> amplitudesAt(const std::vector<int16_t>& samples, int rate, double from,
                                 double to, const std::vector<double>& frequencies);

}  // namespace zimbrook
