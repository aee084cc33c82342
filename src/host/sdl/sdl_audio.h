#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "capture/clocked_sound.h"
#include "host/host.h"
#include "machine/program_clock.h"
#include "machine/speaker.h"

namespace zimbrook {

// Plays the speaker on an SDL audio device: the device's callback asks a
// ClockedSound for its buffers.
class SdlAudio final : public SoundDevice {
 public:
  static constexpr int kSampleRate = ClockedSound::kSampleRate;
  // About 10.7 ms at 48 kHz.
  static constexpr int kBufferSamples = 512;
  static constexpr double kLagSeconds = ClockedSound::kLagSeconds;

  SdlAudio() = default;
  SdlAudio(const SdlAudio&) = delete;
  SdlAudio& operator=(const SdlAudio&) = delete;
  ~SdlAudio() override { close(); }

  // Opens the default device (it initialises SDL's audio itself). False,
  // with `error` set, when there is none. The sound starts with the
  // speaker as it is now.
  bool open(const ProgramClock& clock, std::string* error, int bufferSamples);
  bool open(const ProgramClock& clock, std::string* error) override {
    return open(clock, error, kBufferSamples);
  }
  // Stops and closes the device; no callback runs once it returns. Harmless
  // when not open.
  void close() override;

  // Any thread, in order.
  void speakerChanged(double time, bool on, uint16_t divisor) override {
    sound_.speakerChanged(time, on, divisor);
  }

  uint64_t droppedSamples() const { return sound_.droppedSamples(); }

 private:
  static void callback(void* self, Uint8* stream, int bytes);

  SDL_AudioDeviceID device_ = 0;
  ClockedSound sound_;
};

}  // namespace zimbrook
