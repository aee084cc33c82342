#pragma once

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/program_clock.h"
#include "machine/recording.h"
#include "machine/video_memory.h"

namespace zimbrook {

// Records a run for automation: a transcript of the text rows as the
// printing position leaves them, and PNG snapshots of the screen as seen.
// Both are optional. PNGs are encoded on a writer thread so that taking a
// snapshot costs the script only one scan-out of the frame.
class Recorder final : public RunRecording {
 public:
  Recorder() = default;
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override { close(); }

  void setClock(const ProgramClock* clock) { clock_ = clock; }
  bool openTranscript(const std::string& path, std::string* error);
  bool openSnapshots(const std::string& directory, std::string* error);
  bool recordingSnapshots() const { return !snapshotDir_.empty(); }

  // Script thread. A row as code page 437 bytes; trailing spaces are dropped.
  void rowLeft(std::string_view row) override;
  void screenCleared() override;
  // Before the program takes a key: a snapshot when the screen changed.
  void keyTaken(const VideoMemory& video) override { snapshot(video, false); }
  // On the clock.
  void snapshotNow(const VideoMemory& video) { snapshot(video, true); }
  // Before the display found at start is given back: the last snapshot.
  void finalSnapshot(const VideoMemory& video) override;

  // Flushes and closes everything; waits for pending PNGs.
  void close();

 private:
  void writeLine(std::string_view text);
  void snapshot(const VideoMemory& video, bool always, bool last = false);
  void writerLoop();

  const ProgramClock* clock_ = nullptr;
  std::FILE* transcript_ = nullptr;
  bool transcriptFailed_ = false;

  std::string snapshotDir_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<uint32_t> lastFrame_;
  int snapshotCount_ = 0;
  bool finished_ = false;
  struct Pending {
    int number;
    std::vector<uint32_t> frame;
  };
  std::deque<Pending> pending_;
  bool closing_ = false;
  std::thread writer_;
};

}  // namespace zimbrook
