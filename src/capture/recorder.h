#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/output_file.h"
#include "machine/program_clock.h"
#include "machine/recording.h"
#include "machine/video_memory.h"

namespace zimbrook {

// Records a run for automation: a transcript of the text rows as the
// printing position leaves them, and PNG snapshots of the screen as seen.
// Both are optional. Recording must not change the run it records, so the
// script only copies what it hands over: a snapshot costs it at most one
// copy of the display's state, and a transcript line one string. Scanning
// out, encoding and writing happen on writer threads of the recorder's own.
class Recorder final : public RunRecording {
 public:
  // Where transcript lines are written. A run hands them to a thread of
  // their own, so the script never waits for the disk. Tests that drive the
  // script on their own thread and read the file straight after want each
  // line in the file before rowLeft returns.
  enum class TranscriptWrites { Immediately, OnWriterThread };

  // At most this much display state waits for the PNG writer; past it, the
  // script waits. Only a flood of keys comes near it.
  static constexpr size_t kMaxStateBytes = size_t{64} << 20;

  explicit Recorder(TranscriptWrites writes = TranscriptWrites::Immediately,
                    size_t maxStateBytes = kMaxStateBytes);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override { close(); }

  void setClock(const ProgramClock* clock) { clock_ = clock; }
  // `path` "-": standard output.
  static constexpr std::string_view kStandardOutput = "-";
  bool openTranscript(const std::string& path, std::string* error);
  bool openSnapshots(const std::string& directory, std::string* error);
  bool recordingSnapshots() const { return snapshots_; }

  // Script thread. A row as code page 437 bytes; trailing spaces are dropped.
  // The line's time is the program clock's when it is called.
  void rowLeft(std::string_view row) override;
  void screenCleared() override;
  // Before the program takes a key: a snapshot when the screen changed.
  void keyTaken(const VideoMemory& video) override;
  // Before the display found at start is given back: the last snapshot.
  void finalSnapshot(const VideoMemory& video) override;

  // Any other thread, on the clock: a snapshot whether or not the screen
  // changed. While the writer is behind, the newest of these takes the
  // place of the one still waiting at the end of the queue, so the screen
  // as it is now is never held up behind older pictures of the clock's.
  void snapshotNow(const VideoMemory& video);

  // Waits until everything handed over so far is in its file.
  void drain();
  // Writes everything still queued, then closes the files.
  void close();
  // Whether a write failed, so the transcript or the snapshots stop short
  // of the run's end (each says so on standard error once).
  bool incomplete() const { return transcriptFailed_ || snapshotsFailed_; }

  // Display state held for the PNG writer, queued or pooled, now and at
  // most since the snapshots were opened.
  size_t stateBytes() const;
  size_t peakStateBytes() const;

 private:
  using State = std::shared_ptr<VideoState>;
  struct Snapshot {
    State state;
    bool always;              // else only if the screen as scanned out changed
    bool onTheClock = false;  // a newer one on the clock may take its place
  };
  struct Line {
    double seconds;
    bool clear;       // a screen clear, else `row`
    std::string row;  // code page 437
  };

  void handOver(Line line);
  void writeLine(const Line& line);
  void lineWriterLoop();
  void queueFromWriter(const VideoMemory& video, bool always, bool last);
  State takeState(std::unique_lock<std::mutex>& lock);
  void release(State& state);
  void snapshotWriterLoop();

  const ProgramClock* clock_ = nullptr;
  const TranscriptWrites transcriptWrites_;
  OutputFile transcript_;
  std::atomic<bool> transcriptFailed_{false};

  std::mutex lineMutex_;
  std::condition_variable lineChanged_;
  std::deque<Line> lines_;
  bool writingLines_ = false;
  bool linesClosing_ = false;
  std::thread lineWriter_;

  // Every use of a State's shared_ptr itself is under mutex_, so its use
  // count tells exactly when nobody else holds the buffer. The script reads
  // the buffer lastFromWriter_ points to without the lock: only it replaces
  // that pointer, and a held buffer is never reused.
  std::string snapshotDir_;
  bool snapshots_ = false;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Snapshot> pending_;
  std::vector<State> pool_;
  const size_t maxStates_;
  size_t statesHeld_ = 0;
  size_t peakStatesHeld_ = 0;
  State lastFromWriter_;       // the last state the script queued
  uint64_t writerQueued_ = 0;  // how many the script has queued
  bool encoding_ = false;
  std::atomic<bool> snapshotsFailed_{false};
  bool finished_ = false;  // the final snapshot is queued: nothing comes after it
  bool closing_ = false;
  std::thread snapshotWriter_;
};

}  // namespace zimbrook
