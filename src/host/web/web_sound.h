#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/web/speaker_ring.h"
#include "machine/speaker.h"

namespace zimbrook {

// The speaker in a web page. The changes go, with their program times, to
// a ring in shared memory (SpeakerRing), and the page's audio worklet
// renders them itself, a few milliseconds behind the program clock, with
// the same band-limited square wave as the native sound. Nothing here
// runs between changes.
//
// A page may make sound only after a user's gesture, so the device is open
// from the start (the speaker is followed) but queues changes only from
// play() on, which queues the speaker as it is then; stop() ends that
// when the page finds it has no sound after all.
class WebSound final : public SoundDevice {
 public:
  static constexpr int kSampleRate = 48000;

  WebSound() = default;
  WebSound(const WebSound&) = delete;
  WebSound& operator=(const WebSound&) = delete;
  ~WebSound() override { close(); }

  bool open(const ProgramClock& clock, std::string* error) override;
  void close() override;
  // Called in order (the speaker serialises its changes).
  void speakerChanged(double time, bool on, uint16_t divisor) override;

  // The page's first gesture, at the page's sample rate: the ring the
  // worklet reads, or nullptr when the device is not open or cannot play
  // at that rate. Later calls give the same ring.
  SpeakerRing* play(int sampleRate);
  // The page plays no sound after all: nothing more is queued.
  void stop();

 private:
  // Queues a change, with how long after its time it was queued.
  void queue(double time, bool on, uint16_t divisor);

  SpeakerRing ring_;
  std::mutex mutex_;  // the speaker's thread and the page's
  const ProgramClock* clock_ = nullptr;
  bool playing_ = false;
  bool stopped_ = false;
  bool on_ = false;
  uint16_t divisor_ = Speaker::kSilentDivisor;
};

}  // namespace zimbrook
