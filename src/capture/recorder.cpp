#include "capture/recorder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "capture/png_image.h"
#include "machine/cp437.h"

namespace zimbrook {

namespace {
// Snapshots waiting for the writer; past this the caller waits, so memory
// stays bounded however often snapshots are asked for.
constexpr size_t kMaxPending = 8;
}  // namespace

bool Recorder::openTranscript(const std::string& path, std::string* error) {
  transcript_ = std::fopen(path.c_str(), "w");
  if (!transcript_) {
    *error = "cannot write the transcript " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool Recorder::openSnapshots(const std::string& directory, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec || !std::filesystem::is_directory(directory)) {
    *error = "cannot use the snapshot folder " + directory + ": " +
             (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  snapshotDir_ = directory;
  writer_ = std::thread([this] { writerLoop(); });
  return true;
}

void Recorder::rowLeft(std::string_view row) {
  if (!transcript_) return;
  // Cells holding 0 show blank too.
  const size_t end = row.find_last_not_of(std::string_view(" \0", 2));
  writeLine(cp437ToUtf8(row.substr(0, end == std::string_view::npos ? 0 : end + 1)));
}

void Recorder::screenCleared() {
  if (transcript_) writeLine("\f");
}

void Recorder::writeLine(std::string_view text) {
  const double seconds = clock_ ? clock_->elapsed() : 0.0;
  const bool ok = std::fprintf(transcript_, "%.3f\t", seconds) > 0 &&
                  std::fwrite(text.data(), 1, text.size(), transcript_) == text.size() &&
                  std::fputc('\n', transcript_) != EOF && std::fflush(transcript_) == 0;
  if (!ok && !transcriptFailed_) {
    transcriptFailed_ = true;
    std::fprintf(stderr, "zimbrook: writing the transcript failed: %s\n", std::strerror(errno));
  }
}

void Recorder::finalSnapshot(const VideoMemory& video) { snapshot(video, true, true); }

void Recorder::snapshot(const VideoMemory& video, bool always, bool last) {
  if (snapshotDir_.empty()) return;
  std::vector<uint32_t> frame(VideoMemory::kWidth * VideoMemory::kHeight);
  std::unique_lock lock(mutex_);
  // Scanned out under the lock, so the numbers follow the screen's order;
  // nothing comes after the last one.
  if (finished_) return;
  finished_ = last;
  scanOut(video, frame);
  if (!always && frame == lastFrame_) return;
  changed_.wait(lock, [&] { return pending_.size() < kMaxPending || closing_; });
  lastFrame_ = frame;
  pending_.push_back({++snapshotCount_, std::move(frame)});
  changed_.notify_all();
}

void Recorder::writerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !pending_.empty() || closing_; });
    if (pending_.empty()) return;
    Pending next = std::move(pending_.front());
    pending_.pop_front();
    changed_.notify_all();
    lock.unlock();
    char name[16];
    std::snprintf(name, sizeof name, "%04d.png", next.number);
    const std::string path = (std::filesystem::path(snapshotDir_) / name).string();
    std::string error;
    if (!writePng(path, VideoMemory::kWidth, VideoMemory::kHeight, next.frame, &error))
      std::fprintf(stderr, "zimbrook: %s\n", error.c_str());
    lock.lock();
  }
}

void Recorder::close() {
  if (writer_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    writer_.join();
    closing_ = false;
    snapshotDir_.clear();
    lastFrame_.clear();
    snapshotCount_ = 0;
    finished_ = false;
  }
  if (transcript_) {
    std::fclose(transcript_);
    transcript_ = nullptr;
  }
}

}  // namespace zimbrook
