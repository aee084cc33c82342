#include "capture/gif_writer.h"

#include <gif_lib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zimbrook {

namespace {

constexpr int kSourceWidth = VideoMemory::kWidth;
constexpr int kSourceHeight = VideoMemory::kHeight;
constexpr int kColours = VideoMemory::kPaletteSize;
// The longest delay a frame's 16 bits hold. A longer hold is told in
// pieces, the ones after the first a one-pixel frame that changes nothing.
constexpr int64_t kLongestDelay = 65535;
constexpr int64_t kHoldPiece = 60000;
constexpr unsigned char kTrailer = 0x3B;

// Each output row shows the source row under its middle, as the window's
// scaling does.
struct RowMap {
  int source[GifEncoder::kHeight];
  RowMap() {
    for (int y = 0; y < GifEncoder::kHeight; ++y)
      source[y] = sourcePixelUnder(y, GifEncoder::kHeight, kSourceHeight);
  }
};
const RowMap kRows;

// The screen's colours as colour values (0-63), which a palette change
// shows as the change it is.
uint32_t colourValue(uint8_t value) { return value; }

// Where each colour value stands in the global table, the 16 colours of
// the palette every mode set loads; -1 for the others.
struct GlobalIndex {
  int8_t of[64];
  GlobalIndex() {
    std::fill(std::begin(of), std::end(of), int8_t{-1});
    for (int i = kColours - 1; i >= 0; --i)
      of[VideoMemory::kDefaultPalette[i]] = static_cast<int8_t>(i);
  }
};
const GlobalIndex kGlobal;

GifColorType gifColour(uint8_t value) {
  const uint32_t rgb = egaColour(value);
  return {static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
          static_cast<GifByteType>(rgb)};
}

}  // namespace

// --- The encoder -------------------------------------------------------------

GifEncoder::GifEncoder()
    : before_(size_t{kSourceWidth} * kSourceHeight),
      shown_(before_.size()),
      scanned_(before_.size()),
      row_(kWidth) {}

GifEncoder::~GifEncoder() {
  if (isOpen()) finish(pendingCentis_);
}

int GifEncoder::output(GifFileType* gif, const unsigned char* data, int size) {
  auto* self = static_cast<GifEncoder*>(gif->UserData);
  if (!self->discard_) self->buffer_.insert(self->buffer_.end(), data, data + size);
  return size;
}

bool GifEncoder::open(const std::string& path, std::string* error) {
  if (isOpen()) {
    *error = "already recording the screen to " + file_.path();
    return false;
  }
  if (!file_.open(path, "the screen recording", error)) return false;
  buffer_.clear();
  discard_ = failed_ = showsAny_ = false;
  int gifError = 0;
  gif_ = EGifOpen(this, output, &gifError);
  GifColorType colours[kColours];
  for (int i = 0; i < kColours; ++i) colours[i] = gifColour(VideoMemory::kDefaultPalette[i]);
  const ColorMapObject global{kColours, 4, false, colours};
  if (gif_) {
    // Frame timing and disposal are GIF89a's.
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, kWidth, kHeight, 8, 0, &global) == GIF_ERROR)
      gifError = gif_->Error;
  }
  const char* why = gifError != 0 ? GifErrorString(gifError) : nullptr;
  if (!why && !file_.append(buffer_.data(), buffer_.size())) why = std::strerror(errno);
  buffer_.clear();
  if (why) {
    *error = "cannot write the screen recording " + path + ": " + why;
    if (gif_) {
      discard_ = true;
      EGifCloseFile(gif_, &gifError);
      gif_ = nullptr;
    }
    file_.close();
    return false;
  }
  wholeFrameStart_ = file_.size();
  return true;
}

int GifEncoder::outputRowShowing(int sourceRow) {
  const int* found = std::lower_bound(std::begin(kRows.source), std::end(kRows.source), sourceRow);
  return static_cast<int>(found - std::begin(kRows.source));
}

GifEncoder::Rectangle GifEncoder::changedSince(const std::vector<uint32_t>& before,
                                               const std::vector<uint32_t>& after) const {
  int top = kSourceHeight, bottom = -1, left = kSourceWidth, right = -1;
  for (int y = 0; y < kSourceHeight; ++y) {
    const uint32_t* a = &before[size_t(y) * kSourceWidth];
    const uint32_t* b = &after[size_t(y) * kSourceWidth];
    if (std::equal(a, a + kSourceWidth, b)) continue;
    top = std::min(top, y);
    bottom = y;
    int first = 0;
    while (a[first] == b[first]) ++first;
    int last = kSourceWidth - 1;
    while (a[last] == b[last]) --last;
    left = std::min(left, first);
    right = std::max(right, last);
  }
  if (bottom < 0) return {};
  const int outTop = outputRowShowing(top);
  const int outBottom = outputRowShowing(bottom + 1);  // one past
  return {left, outTop, right - left + 1, outBottom - outTop};
}

void GifEncoder::add(const VideoState& state, int64_t centis) {
  if (!isOpen() || failed_) return;
  scanOut(state, scanned_, colourValue);
  Rectangle area{0, 0, kWidth, kHeight};
  if (showsAny_) {
    if (scanned_ == shown_) return;
    area = changedSince(shown_, scanned_);
    if (centis < pendingCentis_ + kFrameCentis) {
      // A later screen in the same frame's time: it shows instead, over
      // what either changed, drawn over the same picture.
      const int right = std::max(area.left + area.width, pending_.left + pending_.width);
      const int bottom = std::max(area.top + area.height, pending_.top + pending_.height);
      area.left = std::min(area.left, pending_.left);
      area.top = std::min(area.top, pending_.top);
      area.width = right - area.left;
      area.height = bottom - area.top;
      centis = pendingCentis_;
    } else {
      writePending(centis);
      before_.swap(shown_);
      drawnOver_ = true;
    }
  } else {
    drawnOver_ = false;
  }
  shown_.swap(scanned_);
  showsAny_ = true;
  pending_ = area;
  pendingCentis_ = centis;
  std::copy(std::begin(state.palette), std::end(state.palette), pendingPalette_.begin());
}

void GifEncoder::writePending(int64_t untilCentis) {
  int64_t delay = untilCentis - pendingCentis_;
  // The last piece is the longest, so none is too short to be shown.
  const int64_t first = delay > kLongestDelay ? kHoldPiece : delay;
  if (!writeFrame(pending_, first, drawnOver_)) return;
  for (delay -= first; delay > 0;) {
    const int64_t piece = delay > kLongestDelay ? kHoldPiece : delay;
    if (!writeFrame({0, 0, 1, 1}, piece, false)) return;
    delay -= piece;
  }
}

uint64_t GifEncoder::valuesIn(const Rectangle& area, bool changedOnly) const {
  uint64_t values = 0;
  for (int y = area.top; y < area.top + area.height; ++y) {
    if (y > area.top && kRows.source[y] == kRows.source[y - 1]) continue;
    const size_t at = size_t(kRows.source[y]) * kSourceWidth + size_t(area.left);
    for (size_t x = at; x < at + size_t(area.width); ++x)
      if (!changedOnly || shown_[x] != before_[x]) values |= uint64_t{1} << shown_[x];
  }
  return values;
}

bool GifEncoder::writeFrame(const Rectangle& area, int64_t delay, bool overBefore) {
  if (failed_) return false;
  const uint64_t start = file_.size();

  // The global table serves a frame whose colours are all the default
  // palette's; one that shows others (a changed background) brings the 16
  // its palette shows. Drawn over the last picture, the pixels that stay
  // as they were are transparent, in an index no changed pixel takes, so
  // only the changes are coded.
  uint64_t values = valuesIn(area, overBefore);
  const auto localNeeded = [&] {
    for (int v = 0; v < 64; ++v)
      if ((values >> v & 1) && kGlobal.of[v] < 0) return true;
    return false;
  };
  bool local = localNeeded();
  int8_t index[64];
  GifColorType colours[kColours];
  const auto chooseTable = [&] {
    if (local) {
      std::fill(std::begin(index), std::end(index), int8_t{0});
      for (int i = kColours - 1; i >= 0; --i) {
        index[pendingPalette_[size_t(i)] & 0x3F] = static_cast<int8_t>(i);
        colours[i] = gifColour(pendingPalette_[size_t(i)]);
      }
    }
    return local ? index : kGlobal.of;
  };
  const int8_t* indexOf = chooseTable();
  int transparent = NO_TRANSPARENT_COLOR;
  if (overBefore) {
    unsigned used = 0;
    for (int v = 0; v < 64; ++v)
      if (values >> v & 1) used |= 1u << indexOf[v];
    for (int i = kColours - 1; i >= 0 && transparent < 0; --i)
      if (!(used >> i & 1)) transparent = i;
    if (transparent < 0) {
      // All 16 changed: every pixel is coded as it shows.
      values = valuesIn(area, false);
      local = localNeeded();
      indexOf = chooseTable();
    }
  }
  const ColorMapObject map{kColours, 4, false, colours};
  const GraphicsControlBlock control{DISPOSE_DO_NOT, false, static_cast<int>(delay), transparent};
  GifByteType extension[4];
  EGifGCBToExtension(&control, extension);

  bool ok = EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_OK &&
            EGifPutImageDesc(gif_, area.left, area.top, area.width, area.height, false,
                             local ? &map : nullptr) == GIF_OK;
  for (int y = area.top; ok && y < area.top + area.height; ++y) {
    // Rows shown twice are made once.
    if (y == area.top || kRows.source[y] != kRows.source[y - 1]) {
      const size_t at = size_t(kRows.source[y]) * kSourceWidth + size_t(area.left);
      const uint32_t* in = &shown_[at];
      const uint32_t* was = &before_[at];
      for (int x = 0; x < area.width; ++x)
        row_[size_t(x)] = static_cast<uint8_t>(
            transparent >= 0 && in[x] == was[x] ? transparent : indexOf[in[x]]);
    }
    ok = EGifPutLine(gif_, row_.data(), area.width) == GIF_OK;
  }
  // giflib keeps its copy of a local table until the next frame brings
  // one, and loses it when the next brings none.
  if (gif_->Image.ColorMap) {
    GifFreeMapObject(gif_->Image.ColorMap);
    gif_->Image.ColorMap = nullptr;
  }
  if (!ok) {
    // Only memory can fail giflib here; the file ends as if the disk had.
    buffer_.clear();
    errno = ENOMEM;
    cutBackAfterFailure(start);
    return false;
  }
  if (!commit()) return false;
  wholeFrameStart_ = start;
  return true;
}

// What giflib wrote since the last commit goes into the file in one write,
// so a frame is there whole or not at all.
bool GifEncoder::commit() {
  const uint64_t before = file_.size();
  const bool written = buffer_.empty() || file_.append(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!written) cutBackAfterFailure(before);
  return written;
}

// The file is cut back to where the failed write began, and ends there
// with the trailer, a valid GIF of the run up to there; when even the
// trailer finds no room there, the last whole frame goes too.
void GifEncoder::cutBackAfterFailure(uint64_t before) {
  const int cause = errno;
  failed_ = discard_ = true;
  std::fprintf(stderr,
               "zimbrook: writing the screen recording %s failed: %s; it ends at the picture "
               "before\n",
               file_.path().c_str(), std::strerror(cause));
  for (const uint64_t end : {before, wholeFrameStart_}) {
    if (file_.truncate(end) && file_.writeAt(end, &kTrailer, 1)) return;
  }
}

void GifEncoder::finish(int64_t centis) {
  if (!isOpen()) return;
  if (showsAny_ && !failed_) writePending(std::max(centis, pendingCentis_ + kFrameCentis));
  // The trailer, and giflib's memory given back.
  int ignored = 0;
  EGifCloseFile(gif_, &ignored);
  gif_ = nullptr;
  if (!failed_) commit();
  if (!file_.close() && !failed_) {
    failed_ = true;
    std::fprintf(stderr, "zimbrook: closing the screen recording %s failed: %s\n",
                 file_.path().c_str(), std::strerror(errno));
  }
  showsAny_ = false;
}

// --- Sampling the run ----------------------------------------------------------

GifWriter::~GifWriter() { close(0.0); }

bool GifWriter::open(const std::string& path, std::string* error) {
  if (!encoder_.open(path, error)) return false;
  // Allocated now, so neither the script nor the sampler allocates during
  // the run.
  std::lock_guard lock(mutex_);
  free_.clear();
  for (size_t i = 0; i < kStates; ++i) free_.push_back(std::make_shared<VideoState>());
  final_ = std::make_shared<VideoState>();
  finalTaken_ = closing_ = drained_ = false;
  return true;
}

void GifWriter::start(const ProgramClock& clock, const VideoMemory& video) {
  if (!isOpen() || sampler_.joinable()) return;
  clock_ = &clock;
  video_ = &video;
  // The first frame is the display at program time 0, before the script
  // starts: every later one is timed from it.
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<VideoState> state = std::move(free_.back());
    free_.pop_back();
    startChanges_ = video.changes();
    video.copyState(*state);
    queue_.push_back({std::move(state), 0});
  }
  encoderThread_ = std::thread([this] { encodeLoop(); });
  sampler_ = std::thread([this] { sampleLoop(); });
}

// Sample k is due at program time k/50. A sample that copies the screen
// is timed by the grid point it was taken at, so frames stand at least a
// grid step apart and their times are whole hundredths: the delays, taken
// from those times, never drift from the program's clock.
void GifWriter::sampleLoop() {
  const auto gridAt = [](double seconds) {
    return static_cast<int64_t>(std::floor(seconds * kSamplesPerSecond));
  };
  uint32_t sampledAt = startChanges_;  // the count of changes when the screen was last copied
  // At a high time scale the grid's points come faster than a screen can
  // be taken: the sampler looks at most once a millisecond of real time,
  // and the changes in between go into one frame.
  constexpr auto kLeastPause = std::chrono::milliseconds(1);
  auto looked = ProgramClock::Steady::now() - kLeastPause;
  std::unique_lock lock(mutex_);
  for (int64_t k = 1;; ++k) {
    const auto due = std::max(clock_->realTimeAt(static_cast<double>(k) / kSamplesPerSecond),
                              looked + kLeastPause);
    if (changed_.wait_until(lock, due, [this] { return closing_ || finalTaken_; })) return;
    looked = ProgramClock::Steady::now();
    const uint32_t changes = video_->changes();
    if (changes != sampledAt) {
      // With no state free the encoder is behind: this sample is skipped,
      // and the next takes its changes.
      if (!free_.empty()) {
        std::shared_ptr<VideoState> state = std::move(free_.back());
        free_.pop_back();
        lock.unlock();
        // A copy the script drew into meanwhile may show a drawing half
        // done, as a monitor would; the count moved on, so the next
        // sample copies again.
        video_->copyState(*state);
        // Timed once it is taken: a sampler held up shows a screen late,
        // never before the program drew it.
        const int64_t grid = std::max(k, gridAt(clock_->elapsed()));
        lock.lock();
        if (finalTaken_) {
          // It may hold the display given back after the last picture.
          free_.push_back(std::move(state));
          return;
        }
        queue_.push_back({std::move(state), grid * 100 / kSamplesPerSecond});
        changed_.notify_all();
        sampledAt = changes;
        k = grid;
      }
    }
    // Grid points passed while this one was taken are skipped.
    k = std::max(k, gridAt(clock_->elapsed()));
  }
}

void GifWriter::encodeLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || drained_; });
    if (queue_.empty()) return;
    Sample sample = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    encoder_.add(*sample.state, sample.centis);
    lock.lock();
    if (sample.state != final_) free_.push_back(std::move(sample.state));
    changed_.notify_all();
  }
}

void GifWriter::finalPicture(const VideoMemory& video) {
  const ProgramClock* clock;
  std::shared_ptr<VideoState> state;
  {
    std::lock_guard lock(mutex_);
    if (!clock_ || finalTaken_ || closing_) return;
    finalTaken_ = true;
    clock = clock_;
    state = final_;
  }
  changed_.notify_all();
  // One copy on the script's own thread, which reads its memory plainly:
  // the display is given back right after, too soon for the sampler.
  video.copyStateFromWriter(*state);
  // On the grid point it falls after; a sample taken there before it
  // gives way to it.
  const auto grid = static_cast<int64_t>(std::floor(clock->elapsed() * kSamplesPerSecond));
  {
    std::lock_guard lock(mutex_);
    if (drained_) return;
    queue_.push_back({std::move(state), grid * 100 / kSamplesPerSecond});
  }
  changed_.notify_all();
}

void GifWriter::close(double endTime) {
  if (!isOpen()) return;
  if (sampler_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    sampler_.join();
  }
  if (encoderThread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      drained_ = true;
    }
    changed_.notify_all();
    encoderThread_.join();
  }
  encoder_.finish(std::llround(endTime * 100));
  std::lock_guard lock(mutex_);
  queue_.clear();
  free_.clear();
  final_.reset();
  clock_ = nullptr;
  video_ = nullptr;
}

}  // namespace zimbrook
