#include "capture/video_codecs.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace zimbrook {

namespace {

constexpr const char* kModuleName = "zimbrook-video.so";

// Beside the program (a build tree), then where an install puts it, from
// the program's own folder.
std::vector<std::filesystem::path> moduleCandidates() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  const std::filesystem::path folder = program.parent_path();
  return {folder / kModuleName,
          (folder / ZIMBROOK_VIDEO_MODULE_FROM_PROGRAM / kModuleName).lexically_normal()};
}

}  // namespace

std::unique_ptr<VideoCodecs> loadVideoCodecs(std::string* error) {
  // Loaded once and kept to the end of the process: its codecs' threads
  // and their libraries' own state never go away under a later run.
  static std::mutex mutex;
  static VideoCodecsEntry entry = nullptr;
  static std::string failure;
  std::lock_guard lock(mutex);
  if (!entry && failure.empty()) {
    std::string tried;
    for (const std::filesystem::path& candidate : moduleCandidates()) {
      if (!std::filesystem::exists(candidate)) {
        tried += (tried.empty() ? "" : ", ") + candidate.string();
        continue;
      }
      void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        failure = std::string("its module cannot be loaded: ") + dlerror();
        break;
      }
      entry = reinterpret_cast<VideoCodecsEntry>(dlsym(module, kVideoCodecsEntry));
      if (!entry) failure = candidate.string() + " is no video module of this program";
      break;
    }
    if (!entry && failure.empty()) failure = "its module is not installed (" + tried + ")";
  }
  if (!entry) {
    *error = failure;
    return nullptr;
  }
  return std::unique_ptr<VideoCodecs>(entry());
}

}  // namespace zimbrook
