#include "capture/wav_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/sound_track.h"

namespace zimbrook {

namespace {

// Changes waiting for the writer; past this the caller waits, so memory
// stays bounded however fast the speaker changes.
constexpr size_t kMaxPending = 4096;
constexpr uint32_t kHeaderBytes = 44;
// The RIFF size field counts the file after its first 8 bytes in 32 bits.
constexpr uint64_t kMaxDataBytes = (0xFFFFFFFFull - (kHeaderBytes - 8)) & ~uint64_t{1};

void put16(unsigned char* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, uint16_t(v));
  put16(p + 2, uint16_t(v >> 16));
}

std::array<unsigned char, kHeaderBytes> header(uint32_t dataBytes) {
  std::array<unsigned char, kHeaderBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put32(&h[4], kHeaderBytes - 8 + dataBytes);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  put32(&h[16], 16);
  put16(&h[20], 1);  // PCM
  put16(&h[22], 1);  // mono
  put32(&h[24], WavWriter::kSampleRate);
  put32(&h[28], WavWriter::kSampleRate * 2);
  put16(&h[32], 2);
  put16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put32(&h[40], dataBytes);
  return h;
}

}  // namespace

WavWriter::~WavWriter() {
  double end;
  {
    std::lock_guard lock(mutex_);
    end = latestTime_;
  }
  close(end);
}

bool WavWriter::open(const std::string& path, std::string* error) {
  if (writer_.joinable()) {
    *error = "already recording the sound to " + file_.path();
    return false;
  }
  if (!file_.open(path, "the sound recording", error)) return false;
  // Sizes are filled in on close.
  const auto h = header(0);
  if (!file_.append(h.data(), h.size())) {
    *error = "cannot write the sound recording " + path + ": " + std::strerror(errno);
    file_.close();
    return false;
  }
  failed_ = false;
  truncated_ = false;
  pending_.clear();
  pending_.reserve(kMaxPending);
  open_ = true;
  closing_ = false;
  latestTime_ = 0.0;
  writer_ = std::thread([this] { writerLoop(); });
  return true;
}

void WavWriter::speakerChanged(double time, bool on, uint16_t divisor) {
  std::unique_lock lock(mutex_);
  if (!open_) return;
  room_.wait(lock, [&] { return pending_.size() < kMaxPending; });
  // The writer sleeps only on an empty queue, so only the first change
  // needs to wake it.
  const bool wake = pending_.empty();
  pending_.push_back({time, on, divisor});
  latestTime_ = std::max(latestTime_, time);
  if (wake) work_.notify_one();
}

void WavWriter::close(double endTime) {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    closing_ = true;
    endTime_ = endTime;
  }
  work_.notify_one();
  writer_.join();
  finishFile();
}

void WavWriter::writerLoop() {
  SoundTrack track;
  std::vector<Change> batch;
  batch.reserve(kMaxPending);
  const auto write = [this](const std::vector<int16_t>& samples) { writeSamples(samples); };

  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return !pending_.empty() || closing_; });
    batch.swap(pending_);
    const bool closing = closing_;
    const double endTime = endTime_;
    lock.unlock();
    room_.notify_all();

    double until = 0.0;
    for (const Change& c : batch) {
      track.change(c.time, c.on, c.divisor);
      until = std::max(until, c.time);
    }
    batch.clear();
    // Nothing can come before the latest change, so up to it is final.
    if (closing) {
      track.finish(endTime, write);
      return;
    }
    track.renderUntil(until, write);
    lock.lock();
  }
}

void WavWriter::writeSamples(const std::vector<int16_t>& samples) {
  if (!file_.isOpen() || failed_ || truncated_ || samples.empty()) return;
  size_t count = samples.size();
  const uint64_t dataBytes = file_.size() - kHeaderBytes;
  if (dataBytes + 2 * count > kMaxDataBytes) {
    count = size_t((kMaxDataBytes - dataBytes) / 2);
    truncated_ = true;
    std::fprintf(stderr,
                 "zimbrook: the sound recording %s reached the WAV size limit and ends there\n",
                 file_.path().c_str());
  }
  unsigned char bytes[2 * SoundTrack::kBlockSamples + 4 * SquareWave::delaySamples()];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, sizeof bytes / 2);
    for (size_t i = 0; i < n; ++i) put16(&bytes[2 * i], uint16_t(samples[done + i]));
    if (!file_.append(bytes, 2 * n)) {
      reportError("writing");
      return;
    }
    done += n;
  }
}

// The header gives the sound the file holds: after a failed write, the
// samples written before it (a half sample cut off), so the file stays a
// valid WAV of the run up to there.
void WavWriter::finishFile() {
  if (!file_.isOpen()) return;
  uint64_t dataBytes = file_.size() - kHeaderBytes;
  if (dataBytes % 2 != 0 && !file_.truncate(kHeaderBytes + --dataBytes)) reportError("finishing");
  const auto h = header(uint32_t(dataBytes));
  if (!file_.writeAt(0, h.data(), h.size())) reportError("finishing");
  if (!file_.close()) reportError("closing");
}

// Once per recording; the run goes on without the sound.
void WavWriter::reportError(const char* what) {
  if (failed_) return;
  failed_ = true;
  std::fprintf(stderr,
               "zimbrook: %s the sound recording %s failed: %s; it holds the sound up to there\n",
               what, file_.path().c_str(), std::strerror(errno));
}

}  // namespace zimbrook
