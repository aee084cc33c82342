#include "capture/recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "capture/png_image.h"
#include "machine/cp437.h"

namespace zimbrook {

namespace {

// Kept for reuse once written (7 MB). Keys typed ahead come in bursts, a
// snapshot each, faster than the writer takes them: a typed line is some
// tens. A state allocated anew costs the script hundreds of microseconds
// of page faults; one from the pool, one copy.
constexpr size_t kPooledStates = 32;
// Snapshots queued past which a newer one on the clock replaces the last:
// a writer slower than the clock skips some rather than let them pile up.
constexpr size_t kClockBacklog = 8;
// Copies a snapshot on the clock takes at most to find the screen still.
constexpr int kCopyTries = 4;
// Transcript lines waiting for their writer; past this the script waits.
constexpr size_t kMaxPendingLines = size_t{1} << 16;

// The name of a numbered snapshot in `directory` (NNNN.png, four digits or
// more), or nothing when there is none.
std::string firstSnapshotIn(const std::string& directory, std::error_code& ec) {
  for (auto it = std::filesystem::directory_iterator(directory, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const size_t digits = name.size() - 4;
    if (name.size() >= 8 && name.ends_with(".png") &&
        std::all_of(name.begin(), name.begin() + ptrdiff_t(digits),
                    [](char c) { return c >= '0' && c <= '9'; }))
      return name;
  }
  return {};
}

}  // namespace

// The last state the script queued stays with it, for the next key to
// compare with: two is the least that lets the queue move.
Recorder::Recorder(TranscriptWrites writes, size_t maxStateBytes)
    : transcriptWrites_(writes),
      maxStates_(std::max<size_t>(2, maxStateBytes / sizeof(VideoState))) {}

bool Recorder::openTranscript(const std::string& path, std::string* error) {
  const bool opened = path == kStandardOutput
                          ? transcript_.openStandardOutput("the transcript", error)
                          : transcript_.open(path, "the transcript", error);
  if (!opened) return false;
  transcriptFailed_ = false;
  if (transcriptWrites_ == TranscriptWrites::OnWriterThread)
    lineWriter_ = std::thread([this] { lineWriterLoop(); });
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
  // A run's pictures are numbered from 0001: an earlier run's would mix
  // with them, some overwritten and some not.
  if (const std::string earlier = firstSnapshotIn(directory, ec); !earlier.empty() || ec) {
    *error = ec ? "cannot use the snapshot folder " + directory + ": " + ec.message()
                : "the snapshot folder " + directory + " already holds snapshots (" + earlier +
                      ") of an earlier run: empty it or choose another";
    return false;
  }
  snapshotDir_ = directory;
  snapshots_ = true;
  snapshotsFailed_ = false;
  {
    std::lock_guard lock(mutex_);
    while (pool_.size() < std::min(kPooledStates, maxStates_))
      pool_.push_back(std::make_shared<VideoState>());
    statesHeld_ = peakStatesHeld_ = pool_.size();
  }
  snapshotWriter_ = std::thread([this] { snapshotWriterLoop(); });
  return true;
}

// --- The transcript ----------------------------------------------------------

void Recorder::rowLeft(std::string_view row) {
  if (transcript_.isOpen()) handOver({clock_ ? clock_->elapsed() : 0.0, false, std::string(row)});
}

void Recorder::screenCleared() {
  if (transcript_.isOpen()) handOver({clock_ ? clock_->elapsed() : 0.0, true, {}});
}

void Recorder::handOver(Line line) {
  if (transcriptWrites_ == TranscriptWrites::Immediately) {
    writeLine(line);
    return;
  }
  std::unique_lock lock(lineMutex_);
  lineChanged_.wait(lock, [this] { return lines_.size() < kMaxPendingLines; });
  lines_.push_back(std::move(line));
  lineChanged_.notify_all();
}

// A line goes into the file whole or not at all. When one fails (a full
// disk), the transcript is cut back to the line before and ends there: a
// later line after a gap would tell a run that never was.
void Recorder::writeLine(const Line& line) {
  if (transcriptFailed_) return;
  char seconds[32];
  const int n = std::snprintf(seconds, sizeof seconds, "%.3f\t", line.seconds);
  std::string text(seconds, static_cast<size_t>(std::max(n, 0)));
  text += line.clear ? "\f" : rowAsText(line.row);
  text += '\n';
  const uint64_t before = transcript_.size();
  if (transcript_.append(text.data(), text.size())) return;
  const int cause = errno;
  transcriptFailed_ = true;
  transcript_.truncate(before);
  std::fprintf(stderr,
               "zimbrook: writing the transcript %s failed: %s; it ends at the line before\n",
               transcript_.path().c_str(), std::strerror(cause));
}

void Recorder::lineWriterLoop() {
  std::unique_lock lock(lineMutex_);
  for (;;) {
    lineChanged_.wait(lock, [this] { return !lines_.empty() || linesClosing_; });
    if (lines_.empty()) return;
    std::deque<Line> batch;
    batch.swap(lines_);
    writingLines_ = true;
    lineChanged_.notify_all();
    lock.unlock();
    // Each line is flushed as it is written: a script watching the file
    // decides on it when to type.
    for (const Line& line : batch) writeLine(line);
    lock.lock();
    writingLines_ = false;
    lineChanged_.notify_all();
  }
}

// --- Snapshots ---------------------------------------------------------------

void Recorder::keyTaken(const VideoMemory& video) { queueFromWriter(video, false, false); }

void Recorder::finalSnapshot(const VideoMemory& video) { queueFromWriter(video, true, true); }

void Recorder::queueFromWriter(const VideoMemory& video, bool always, bool last) {
  if (!snapshots_) return;
  // The script's own state needs no lock to read, and most keys find the
  // screen as it was at the last one.
  const bool same = lastFromWriter_ && video.sameStateFromWriter(*lastFromWriter_);
  if (same && !always) return;
  std::unique_lock lock(mutex_);
  if (finished_) return;
  finished_ = last;
  State state;
  if (same) {
    state = lastFromWriter_;
  } else if (lastFromWriter_ && lastFromWriter_.use_count() == 1) {
    // Scanned out already and held by nothing else: brought up to the
    // screen in place, under the lock, since a snapshot on the clock may
    // take the last state as its own.
    video.updateStateFromWriter(*lastFromWriter_);
    state = lastFromWriter_;
  } else {
    // A state from the pool still holds an earlier screen, most likely a
    // recent one: only the rows that changed since are copied, without the
    // lock, as nobody else can see it until it is the last state.
    state = takeState(lock);
    lock.unlock();
    video.updateStateFromWriter(*state);
    lock.lock();
    release(lastFromWriter_);
    lastFromWriter_ = state;
  }
  ++writerQueued_;
  pending_.push_back({std::move(state), always});
  changed_.notify_all();
}

void Recorder::snapshotNow(const VideoMemory& video) {
  if (!snapshots_) return;
  std::unique_lock lock(mutex_);
  auto replaceable = [this] { return !pending_.empty() && pending_.back().onTheClock; };
  changed_.wait(lock,
                [&] { return pending_.size() < kClockBacklog || replaceable() || finished_; });
  if (finished_) return;
  State state = takeState(lock);
  const uint64_t queuedBefore = writerQueued_;
  // Copied without the lock, so the script never waits for this thread's
  // slower copy. A copy that the script drew into is taken again: a
  // picture with a line half drawn under the text printed after it never
  // was on the screen. While the script draws without a break, the last
  // try stands.
  lock.unlock();
  for (int tries = 1; !video.copyState(*state) && tries < kCopyTries; ++tries) {
  }
  lock.lock();
  if (finished_) {
    release(state);
    return;
  }
  // The script queued a snapshot meanwhile, which this copy may be older
  // than. Its state is the screen as it stood during this request, and
  // taking it keeps the snapshots in the screen's order.
  if (writerQueued_ != queuedBefore) {
    release(state);
    state = lastFromWriter_;
  }
  if (pending_.size() >= kClockBacklog && replaceable()) {
    release(pending_.back().state);
    pending_.back().state = std::move(state);
  } else {
    pending_.push_back({std::move(state), true, true});
  }
  changed_.notify_all();
}

Recorder::State Recorder::takeState(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [this] { return !pool_.empty() || statesHeld_ < maxStates_; });
  if (!pool_.empty()) {
    State state = std::move(pool_.back());
    pool_.pop_back();
    return state;
  }
  peakStatesHeld_ = std::max(peakStatesHeld_, ++statesHeld_);
  return std::make_shared<VideoState>();
}

void Recorder::release(State& state) {
  if (state && state.use_count() == 1) {
    if (pool_.size() < kPooledStates) {
      pool_.push_back(std::move(state));
      return;
    }
    --statesHeld_;
  }
  state.reset();
}

void Recorder::snapshotWriterLoop() {
  std::vector<uint32_t> frame(VideoMemory::kWidth * VideoMemory::kHeight);
  std::vector<uint32_t> lastWritten(frame.size());
  bool wroteAny = false;
  int number = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !pending_.empty() || closing_; });
    if (pending_.empty()) return;
    Snapshot next = std::move(pending_.front());
    pending_.pop_front();
    encoding_ = true;
    changed_.notify_all();
    lock.unlock();
    if (snapshotsFailed_) {
      lock.lock();
      release(next.state);
      encoding_ = false;
      changed_.notify_all();
      continue;
    }
    scanOut(*next.state, frame);
    // Given back before the encoding, for the script to bring up to date.
    lock.lock();
    release(next.state);
    lock.unlock();
    // The script's side compares the state; what counts is whether the
    // screen looks different, as a colour no pixel uses does not.
    if (next.always || !wroteAny || frame != lastWritten) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d.png", ++number);
      const std::string path = (std::filesystem::path(snapshotDir_) / name).string();
      std::string error;
      if (!writePng(path, VideoMemory::kWidth, VideoMemory::kHeight, frame, &error)) {
        // As with the transcript, the pictures written so far stay a whole
        // run up to there, with no gap.
        std::fprintf(stderr, "zimbrook: %s; no more snapshots are written\n", error.c_str());
        snapshotsFailed_ = true;
      }
      frame.swap(lastWritten);
      wroteAny = true;
    }
    lock.lock();
    encoding_ = false;
    changed_.notify_all();
  }
}

// --- Both --------------------------------------------------------------------

void Recorder::drain() {
  if (snapshots_) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !encoding_; });
  }
  if (lineWriter_.joinable()) {
    std::unique_lock lock(lineMutex_);
    lineChanged_.wait(lock, [this] { return lines_.empty() && !writingLines_; });
  }
}

size_t Recorder::stateBytes() const {
  std::lock_guard lock(mutex_);
  return statesHeld_ * sizeof(VideoState);
}

size_t Recorder::peakStateBytes() const {
  std::lock_guard lock(mutex_);
  return peakStatesHeld_ * sizeof(VideoState);
}

void Recorder::close() {
  if (snapshotWriter_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    snapshotWriter_.join();
    std::lock_guard lock(mutex_);
    closing_ = false;
    lastFromWriter_.reset();
    pool_.clear();
    statesHeld_ = 0;
    writerQueued_ = 0;
    finished_ = false;
    snapshots_ = false;
    snapshotDir_.clear();
  }
  if (lineWriter_.joinable()) {
    {
      std::lock_guard lock(lineMutex_);
      linesClosing_ = true;
    }
    lineChanged_.notify_all();
    lineWriter_.join();
    linesClosing_ = false;
  }
  if (transcript_.isOpen() && !transcript_.close() && !transcriptFailed_) {
    transcriptFailed_ = true;
    std::fprintf(stderr, "zimbrook: closing the transcript %s failed: %s\n",
                 transcript_.path().c_str(), std::strerror(errno));
  }
}

}  // namespace zimbrook
