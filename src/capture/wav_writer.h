#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_file.h"
#include "machine/speaker.h"

namespace zimbrook {

// Records the speaker of a run as a 16-bit mono PCM WAV file at 48000 Hz,
// sample n at program time n/48000. Changes are handed to a writer thread,
// which synthesises and streams the samples, so the caller only queues.
class WavWriter : public SpeakerListener {
 public:
  static constexpr int kSampleRate = 48000;

  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter() override;

  bool open(const std::string& path, std::string* error);

  // Any thread, in order. Waits only when the writer is far behind.
  void speakerChanged(double time, bool on, uint16_t divisor) override;

  // Writes the sound up to `endTime` (program seconds), completes the file
  // and stops the writer. Harmless when not open.
  void close(double endTime);
  // After close: whether the file lacks some of the run's sound, a write
  // having failed or the format's size limit reached.
  bool incomplete() const { return failed_ || truncated_; }

 private:
  struct Change {
    double time;
    bool on;
    uint16_t divisor;
  };

  void writerLoop();
  void writeSamples(const std::vector<int16_t>& samples);
  void finishFile();
  void reportError(const char* what);

  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for changes
  std::condition_variable room_;  // callers wait for room in the queue
  std::vector<Change> pending_;
  bool open_ = false;
  bool closing_ = false;
  double endTime_ = 0.0;
  double latestTime_ = 0.0;
  std::thread writer_;

  // Writer thread only (and the opener/closer while it is not running).
  OutputFile file_;
  bool failed_ = false;
  bool truncated_ = false;
};

}  // namespace zimbrook
