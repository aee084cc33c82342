/*
 * Runs ffprobe and ffmpeg as child processes and turns their output into stream facts, pictures,
 * checksums and samples. Each reader passes the finished run through ranWell before it parses
 * anything, so a failed tool gives false or an empty result, with the reason in `error` if one was
 * passed. pictureAsShownAt and psnr run no tool: they scale a source picture to a video's size and
 * measure how far two pictures differ.
 */
#include "support/video_reader.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

#include "support/process.h"

namespace zimbrook {

namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 120s;

// Turns a rate such as "30000/1001" into about 29.97 and reads text with no slash as a plain
// number. A zero below the slash, as in "0/0", gives 0.
double fraction(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::atof(text.c_str());
  const double below = std::atof(text.c_str() + slash + 1);
  return below == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / below;
}

bool ranWell(const ChildResult& result, const std::string& tool, std::string* error) {
  if (result.exited && result.exitCode == 0) return true;
  if (error) *error = tool + ": " + result.describe();
  return false;
}

}  // namespace

const VideoProbe::Stream* VideoProbe::first(const std::string& type) const {
  for (const Stream& s : streams)
    if (s.type == type) return &s;
  return nullptr;
}

bool probeVideo(const std::string& path, VideoProbe& probe, std::string* error) {
  const ChildResult result =
      runChild("/usr/bin/ffprobe",
               {"-v", "error", "-show_entries",
                "format=format_name,duration:stream=codec_type,codec_name,profile,pix_fmt,width,"
                "height,r_frame_rate,sample_rate,channels,duration",
                "-of", "default", path},
               "", kToolTimeout);
  // A failed run returns before `probe` is touched; the reset after it keeps an earlier probe's
  // streams from mixing with the new ones.
  if (!ranWell(result, "ffprobe", error)) return false;
  probe = {};
  probe.errors = result.err;
  std::istringstream lines(result.out);
  std::string line;
  VideoProbe::Stream* stream = nullptr;
  bool inFormat = false;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      probe.streams.emplace_back();
      // Taken anew for each section, since emplace_back may move the streams and leave an older
      // pointer dangling.
      stream = &probe.streams.back();
      continue;
    }
    if (line == "[FORMAT]") inFormat = true;
    if (line.starts_with("[/")) {
      stream = nullptr;
      inFormat = false;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    const double number = value == "N/A" ? 0 : std::atof(value.c_str());
    // Both kinds of section can have a `duration` key, so the section being read decides where the
    // value goes.
    if (inFormat) {
      if (key == "format_name") probe.formatName = value;
      if (key == "duration") probe.duration = number;
    } else if (stream) {
      if (key == "codec_type") stream->type = value;
      if (key == "codec_name") stream->codec = value;
      if (key == "profile") stream->profile = value;
      if (key == "pix_fmt") stream->pixelFormat = value;
      if (key == "width") stream->width = static_cast<int>(number);
      if (key == "height") stream->height = static_cast<int>(number);
      if (key == "r_frame_rate") stream->frameRate = fraction(value);
      if (key == "sample_rate") stream->sampleRate = static_cast<int>(number);
      if (key == "channels") stream->channels = static_cast<int>(number);
      if (key == "duration") stream->duration = number;
    }
  }
  return true;
}

std::vector<std::vector<uint8_t>> decodeFrames(const std::string& path,
                                               const std::vector<int64_t>& frames, int width,
                                               int height, std::string* error) {
  // Frames 3 and 7 give eq(n\,3)+eq(n\,7), nonzero for just those two. The backslash keeps
  // ffmpeg's filter parser from ending the filter at the comma.
  std::string select;
  for (const int64_t f : frames)
    select += (select.empty() ? "" : "+") + ("eq(n\\," + std::to_string(f) + ")");
  const ChildResult result =
      runChild("/usr/bin/ffmpeg",
               {"-v", "error", "-i", path, "-an", "-vf", "select=" + select, "-fps_mode",
                "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"},
               "", kToolTimeout);
  std::vector<std::vector<uint8_t>> pictures;
  if (!ranWell(result, "ffmpeg", error)) return pictures;
  const size_t size = size_t(width) * size_t(height) * 3;
  // Nothing marks where one raw picture ends, so a wrong `width` or `height` would cut in the
  // wrong places. At 640x350 a picture takes 672000 bytes; a shorter tail is dropped.
  for (size_t at = 0; at + size <= result.out.size(); at += size)
    pictures.emplace_back(result.out.begin() + ptrdiff_t(at),
                          result.out.begin() + ptrdiff_t(at + size));
  // The pictures that did come are still returned, so a caller must look at `error` or the count.
  // A number listed twice yields one picture and ends here too.
  if (pictures.size() != frames.size() && error)
    *error = "ffmpeg gave " + std::to_string(pictures.size()) + " of " +
             std::to_string(frames.size()) + " frames";
  return pictures;
}

std::vector<uint8_t> decodeLastFrame(const std::string& path, int width, int height,
                                     std::string* error) {
  const ChildResult result = runChild("/usr/bin/ffmpeg",
                                      {"-v", "error", "-sseof", "-0.25", "-i", path, "-an", "-f",
                                       "rawvideo", "-pix_fmt", "rgb24", "-"},
                                      "", kToolTimeout);
  const size_t size = size_t(width) * size_t(height) * 3;
  if (!ranWell(result, "ffmpeg", error)) return {};
  if (result.out.size() < size) {
    if (error) *error = "ffmpeg gave no frame";
    return {};
  }
  // The last quarter second may hold several frames, so the picture wanted is the final `size`
  // bytes.
  return {result.out.end() - ptrdiff_t(size), result.out.end()};
}

std::vector<std::string> frameChecksums(const std::string& path, std::string* error) {
  const ChildResult result = runChild(
      "/usr/bin/ffmpeg",
      {"-v", "error", "-i", path, "-an", "-fps_mode", "passthrough", "-f", "framemd5", "-"}, "",
      kToolTimeout);
  std::vector<std::string> sums;
  if (!ranWell(result, "ffmpeg", error)) return sums;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

std::vector<int16_t> decodeSound(const std::string& path, int rate, std::string* error) {
  const ChildResult result = runChild("/usr/bin/ffmpeg",
                                      {"-v", "error", "-i", path, "-vn", "-ac", "1", "-ar",
                                       std::to_string(rate), "-f", "s16le", "-"},
                                      "", kToolTimeout);
  std::vector<int16_t> samples;
  if (!ranWell(result, "ffmpeg", error)) return samples;
  samples.resize(result.out.size() / 2);
  // The s16le bytes are copied as they are, which takes the host to be little-endian too. The
  // halving above leaves out an odd last byte.
  std::memcpy(samples.data(), result.out.data(), samples.size() * 2);
  return samples;
}

std::vector<uint8_t> pictureAsShownAt(const std::vector<uint32_t>& picture350, int width,
                                      int height) {
  constexpr int kWidth = 640, kHeight = 350;
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    // Integer form of (y + 0.5) * 350 / height. At height 480, y = 1 gives 1050 / 960 = 1 and y =
    // 479 gives 335650 / 960 = 349, so the index stays inside the picture.
    const int sy = (2 * y + 1) * kHeight / (2 * height);
    for (int x = 0; x < width; ++x) {
      const int sx = (2 * x + 1) * kWidth / (2 * width);
      const uint32_t c = picture350[size_t(sy) * kWidth + size_t(sx)];
      uint8_t* out = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
      out[0] = uint8_t(c >> 16);
      out[1] = uint8_t(c >> 8);
      out[2] = uint8_t(c);
    }
  }
  return rgb;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Pictures that cannot be compared score 0, so they fail a test that asks for a minimum.
  if (a.size() != b.size() || a.empty()) return 0;
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    squares += d * d;
  }
  if (squares == 0) return std::numeric_limits<double>::infinity();
  // With each byte off by 1 the mean square is 1 and the result is 10 * log10(65025), about 48.1
  // dB.
  return 10 * std::log10(255.0 * 255.0 / (squares / double(a.size())));
}

}  // namespace zimbrook
