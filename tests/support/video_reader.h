#pragma once

// Reads a video file back with Debian's ffprobe and ffmpeg: what its streams
// are, chosen frames as RGB, its sound as samples.

#include <cstdint>
#include <string>
#include <vector>

namespace zimbrook {

struct VideoProbe {
  struct Stream {
    std::string type;  // video, audio
    std::string codec, profile, pixelFormat;
    int width = 0, height = 0;
    double frameRate = 0;  // frames a second, from r_frame_rate
    int sampleRate = 0, channels = 0;
    double duration = 0;  // 0 when ffprobe gives none
  };
  std::string formatName;
  double duration = 0;
  std::vector<Stream> streams;
  // What ffprobe said on standard error: empty for a file it reads whole.
  std::string errors;

  const Stream* first(const std::string& type) const;
};

// Nothing, with `error` set, if ffprobe could not read it at all.
bool probeVideo(const std::string& path, VideoProbe& probe, std::string* error);

// The picture of each of `frames` (numbers from 0, ascending), decoded as
// 8-bit RGB, 3 bytes a pixel, row-major, at the video's own size.
std::vector<std::vector<uint8_t>> decodeFrames(const std::string& path,
                                               const std::vector<int64_t>& frames, int width,
                                               int height, std::string* error);

// The video's last frame, decoded from a little before its end.
std::vector<uint8_t> decodeLastFrame(const std::string& path, int width, int height,
                                     std::string* error);

// Every frame's checksum, in order: the frames where a lossless video's
// picture changes.
std::vector<std::string> frameChecksums(const std::string& path, std::string* error);

// The sound, decoded to mono 16-bit samples at `rate`.
std::vector<int16_t> decodeSound(const std::string& path, int rate, std::string* error);

// A 640x350 picture (0x00RRGGBB) as the video shows it at `width` x
// `height`: each output pixel the source pixel under its middle, as RGB
// bytes.
std::vector<uint8_t> pictureAsShownAt(const std::vector<uint32_t>& picture350, int width,
                                      int height);

// Peak signal-to-noise ratio of two RGB pictures of one size, in dB
// (infinite when they are the same).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

}  // namespace zimbrook
