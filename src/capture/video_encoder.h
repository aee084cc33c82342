#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/video_codecs.h"
#include "capture/video_kind.h"
#include "capture/video_picture.h"

namespace zimbrook {

// Encodes the pictures and the sound of a run into a video file with
// FFmpeg's libraries, on the caller's thread: frame n at n/60 s, sample n
// at n/48000 s. The picture is 1280x960, the screen at the monitor's 4:3.
//
// Every way the file can end leaves one that plays. A full disk is met
// before it happens: the file always has room written ahead of what the
// muxer wrote, enough for the packets it still holds and its trailer
// (the index of an MP4, the cues of a Matroska file); a packet that finds
// no more room is not handed over, and the file is finished with the
// frames before it.
class VideoEncoder final : public VideoCodecs {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 960;
  static constexpr int kFrameRate = 60;
  static constexpr int kSampleRate = 48000;

  VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;
  ~VideoEncoder() override;

  bool open(const std::string& path, VideoKind kind, std::string* error) override;
  bool isOpen() const;
  void addFrame(const IndexedPicture& picture, bool changed) override;
  void addSound(const int16_t* samples, size_t count) override;
  void finish() override;
  // A write failed or the disk was full.
  bool failed() const override;
  int64_t frames() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zimbrook
