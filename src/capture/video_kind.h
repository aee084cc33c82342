#pragma once

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace zimbrook {

// The kinds of video file a run is recorded in, told by the file's
// extension: .mp4 (H.264 and AAC, which every phone and site plays),
// .webm (VP9 and Opus) and .mkv (lossless: H.264 of the RGB, and FLAC).
enum class VideoKind { Mp4, WebM, Matroska };

inline constexpr std::string_view kVideoExtensions = ".mp4, .webm or .mkv";

// The kind a file name asks for, its extension in any case; nothing when
// it names none of them.
inline std::optional<VideoKind> videoKindOf(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return {};
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4") return VideoKind::Mp4;
  if (extension == ".webm") return VideoKind::WebM;
  if (extension == ".mkv") return VideoKind::Matroska;
  return {};
}

}  // namespace zimbrook
