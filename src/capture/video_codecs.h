#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/video_kind.h"
#include "capture/video_picture.h"

namespace zimbrook {

// What encodes a run's pictures and sound and writes the video file:
// FFmpeg's libraries, which live in a module of their own
// (zimbrook-video.so), loaded only when a video is asked for. A run that
// records none loads none of them, nor the hundred libraries they bring.
// One thread uses it: frame n at n/60 s, sample n at n/48000 s.
class VideoCodecs {
 public:
  virtual ~VideoCodecs() = default;
  // Creates the file, opens the codecs and writes the header. On failure
  // `error` says why, naming the file. Codec threads started here run
  // with this thread's scheduling.
  virtual bool open(const std::string& path, VideoKind kind, std::string* error) = 0;
  // The next frame shows `picture`; `changed` when it is not the picture
  // of the frame before.
  virtual void addFrame(const IndexedPicture& picture, bool changed) = 0;
  // The next `count` samples of sound.
  virtual void addSound(const int16_t* samples, size_t count) = 0;
  // Everything still in the codecs written, the trailer, the file closed.
  virtual void finish() = 0;
  // Whether the file stops short of what was given (said on standard
  // error once).
  virtual bool failed() const = 0;
  virtual int64_t frames() const = 0;
};

// Makes the codecs; nothing, with `error` set, when they cannot be had.
using VideoCodecsMaker = std::function<std::unique_ptr<VideoCodecs>(std::string* error)>;

// The module's codecs, the module looked for beside the program and where
// it is installed, and loaded once.
std::unique_ptr<VideoCodecs> loadVideoCodecs(std::string* error);

// The module's one entry, by this name.
inline constexpr const char* kVideoCodecsEntry = "zimbrook_make_video_codecs";
using VideoCodecsEntry = VideoCodecs* (*)();

}  // namespace zimbrook
