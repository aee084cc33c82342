#include "capture/video_writer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "capture/frame_chooser.h"
#include "capture/sound_track.h"
#include "capture/video_picture.h"

namespace zimbrook {

namespace {

// The chooser looks at least this far apart in real time: at a high time
// scale several frames are decided at once.
constexpr auto kLeastPause = std::chrono::milliseconds(2);
// Screens waiting for the chooser past which the script wakes it, so the
// pool's states come back before the grid's next point.
constexpr size_t kWakeChooserAt = 8;
// The encoder's threads give way to every other: the script's counting
// loops time the run, and the tick and the sound devices keep it.
constexpr int kEncoderNice = 19;
// The speaker's changes reach the listeners a little after their time (the
// fast tick stamps each with its own, and a busy machine may hold it up):
// the sound is made up to the latest change, as the WAV's is, and with
// none coming up to this far behind the clock in real time, so the muxer,
// which waits for the sound, holds little during a silence, and a disk
// that fills finds the sound beside the picture.
constexpr double kSoundLagSeconds = 0.25;
constexpr double kLeastSoundLag = 0.5;  // program seconds
// While the file is finished after the run, a progress line after this.
constexpr auto kProgressAfter = std::chrono::milliseconds(500);
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

std::string minutesAndSeconds(double seconds) {
  const auto whole = static_cast<long>(std::lround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

VideoWriter::~VideoWriter() { close(lastShownTime_); }

bool VideoWriter::open(const std::string& path, VideoKind kind, std::string* error) {
  if (isOpen()) {
    *error = "already recording a video";
    return false;
  }
  {
    std::lock_guard lock(handMutex_);
    free_.clear();
    for (size_t i = 0; i < kPooledStates; ++i) free_.push_back(std::make_shared<VideoState>());
    states_ = peakStates_ = kPooledStates;
    finished_ = closing_ = false;
  }
  bool answered = false;
  {
    std::lock_guard lock(workMutex_);
    opened_ = encoderDone_ = framesComplete_ = soundComplete_ = false;
    openError_.clear();
  }
  path_ = path;
  cutAt_ = -1;
  encoderThread_ = std::thread([this, kind, path] { encodeLoop(kind, path); });
  std::unique_lock lock(workMutex_);
  work_.wait(lock, [&] { return opened_ || encoderDone_; });
  answered = opened_;
  if (!answered) {
    *error = openError_;
    lock.unlock();
    encoderThread_.join();
    std::lock_guard hand(handMutex_);
    free_.clear();
    states_ = 0;
  }
  return answered;
}

void VideoWriter::start(const ProgramClock& clock, const VideoMemory& video) {
  if (!isOpen() || chooser_.joinable()) return;
  {
    std::lock_guard lock(handMutex_);
    clock_ = &clock;
    video_ = &video;
    State state = std::move(free_.back());
    free_.pop_back();
    // Before the script starts: nothing draws meanwhile.
    knownChanges_ = handed_ = video.changes();
    video.copyState(*state);
    initial_ = std::move(state);
  }
  started_ = true;
  {
    std::lock_guard lock(workMutex_);
    soundClock_ = &clock;
  }
  chooser_ = std::thread([this] { chooseLoop(); });
}

void VideoWriter::screenShown(const VideoMemory& video) {
  // The script's own count: the cheapest look, and most find no change.
  const uint32_t changes = video.changes();
  if (changes == handed_ || !started_.load(std::memory_order_relaxed)) return;
  State state;
  {
    std::lock_guard lock(handMutex_);
    if (!clock_ || finished_ || closing_) return;
    if (!free_.empty()) {
      state = std::move(free_.back());
      free_.pop_back();
    } else if (states_ < kMostStates) {
      state = std::make_shared<VideoState>();
      peakStates_ = std::max(peakStates_, ++states_);
    } else {
      return;
    }
  }
  // Only the rows written since this state's last copy, without the lock:
  // nobody else sees it until it is queued.
  video.updateStateFromWriter(*state);
  bool wake;
  {
    std::lock_guard lock(handMutex_);
    // A host that ends the process itself (the desktop gone) may close the
    // video under a script still running.
    if (!clock_ || closing_) return;
    const double time = clock_->elapsed();
    shown_.push_back({std::move(state), time});
    ++handOvers_;
    knownChanges_ = changes;
    lastShownTime_ = time;
    wake = shown_.size() >= kWakeChooserAt;
  }
  handed_ = changes;
  if (wake) handed_cv_.notify_one();
}

void VideoWriter::finalPicture(const VideoMemory& video) {
  State state;
  {
    std::lock_guard lock(handMutex_);
    if (!clock_ || finished_ || closing_) return;
    finished_ = true;
    if (!free_.empty()) {
      state = std::move(free_.back());
      free_.pop_back();
    } else {
      state = std::make_shared<VideoState>();
      peakStates_ = std::max(peakStates_, ++states_);
    }
  }
  video.updateStateFromWriter(*state);
  double time;
  {
    std::lock_guard lock(handMutex_);
    if (!clock_ || closing_) return;
    time = clock_->elapsed();
    shown_.push_back({std::move(state), time});
    lastShownTime_ = finalTime_ = time;
  }
  handed_cv_.notify_one();
  {
    std::lock_guard lock(workMutex_);
    soundLimit_ = time;
  }
}

void VideoWriter::speakerChanged(double time, bool on, uint16_t divisor) {
  {
    std::lock_guard lock(workMutex_);
    if (soundComplete_ || encoderDone_) return;
    speakerChanges_.push_back({time, on, divisor});
  }
  work_.notify_one();
}

// With the lock held. The script drew without holding its screen for a
// frame's time: the screen as it is now is copied from here, as a monitor
// would scan it out, halfway through a drawing perhaps.
bool VideoWriter::sampleIfStill(std::unique_lock<std::mutex>& lock, double now) {
  if (finished_ || free_.empty() || now - lastShownTime_ < 1.0 / kFrameRate) return false;
  const uint32_t changes = video_->changes();
  if (changes == knownChanges_) return false;
  State state = std::move(free_.back());
  free_.pop_back();
  const uint64_t handOvers = handOvers_;
  lock.unlock();
  video_->copyState(*state);
  lock.lock();
  // A copy the script handed over meanwhile may be newer than this one.
  if (handOvers_ != handOvers || finished_) {
    free_.push_back(std::move(state));
    return false;
  }
  const double time = clock_->elapsed();
  shown_.push_back({std::move(state), time});
  knownChanges_ = changes;
  lastShownTime_ = time;
  return true;
}

void VideoWriter::chooseLoop() {
  FrameChooser<State> chooser(kFrameRate);
  std::vector<State> held;  // states taken from the queue, back to the pool once done with
  std::deque<Shown> taken;
  IndexedPicture last, next;
  bool chosenAny = false;
  auto looked = ProgramClock::Steady::now() - kLeastPause;
  std::unique_lock lock(handMutex_);
  // The display as the run found it, until the program's first screen.
  State initial = std::move(initial_);
  bool begun = false;
  for (;;) {
    const double nextMiddle = (static_cast<double>(chooser.decided()) + 1.5) / kFrameRate;
    const auto due = std::max(clock_->realTimeAt(nextMiddle), looked + kLeastPause);
    handed_cv_.wait_until(lock, due,
                          [this] { return closing_ || shown_.size() >= kWakeChooserAt; });
    looked = ProgramClock::Steady::now();
    // Every copy queued after this reading is timed later than it.
    const double now = clock_->elapsed();
    if (!closing_) sampleIfStill(lock, now);
    taken.swap(shown_);
    const bool closing = closing_;
    const double endTime = endTime_;
    // Past the final picture only the end, when it is known, decides.
    const double passed = finished_ ? std::min(now, finalTime_) : now;
    lock.unlock();

    // The script starts a moment after the clock: a first screen in the
    // first frame is the run's from its start, where the display found at
    // start would show for that moment as a flash.
    if (!begun && (!taken.empty() || now >= 1.0 / kFrameRate || closing)) {
      begun = true;
      if (taken.empty() || taken.front().time >= 1.0 / kFrameRate)
        chooser.show(initial, 0.0);
      else
        taken.front().time = 0.0;
      held.push_back(std::move(initial));
    }
    for (Shown& s : taken) {
      held.push_back(s.state);
      chooser.show(std::move(s.state), s.time);
    }
    taken.clear();
    int64_t frames = 0;
    if (closing) {
      frames = std::max<int64_t>(1, std::llround(endTime * kFrameRate));
      chooser.finish(endTime, frames);
    } else if (begun) {
      chooser.passTo(passed);
    }
    std::deque<PictureChange> changes;
    for (auto& change : chooser.takeChanges()) {
      next.show(*change.screen);
      if (chosenAny && next == last) continue;
      changes.push_back({change.frame, pictureChange(last, next)});
      std::swap(last, next);
      chosenAny = true;
    }
    {
      std::lock_guard work(workMutex_);
      std::move(changes.begin(), changes.end(), std::back_inserter(pictures_));
      framesDecided_ = closing ? std::min(chooser.decided(), frames) : chooser.decided();
      if (closing) {
        framesComplete_ = true;
        framesTotal_ = frames;
      }
    }
    work_.notify_one();

    lock.lock();
    std::erase_if(held, [&](State& state) {
      if (state.use_count() > 1) return false;
      free_.push_back(std::move(state));
      return true;
    });
    if (closing) return;
  }
}

void VideoWriter::encodeLoop(VideoKind kind, const std::string& path) {
  // Before the codecs start threads of their own, which take this priority.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kEncoderNice);
  std::string error;
  std::unique_ptr<VideoCodecs> codecs = makeCodecs_(&error);
  if (!codecs) error = "cannot record the video " + path + ": " + error;
  const bool opened = codecs && codecs->open(path, kind, &error);
  {
    std::lock_guard lock(workMutex_);
    opened_ = opened;
    openError_ = error;
    if (!opened) encoderDone_ = true;
  }
  work_.notify_all();
  if (!opened) return;
  VideoCodecs& encoder = *codecs;

  SoundTrack track;
  IndexedPicture picture;
  std::deque<PictureChange> pictures;
  std::vector<SpeakerChange> changes;
  double latestChange = 0.0;
  bool soundFinished = false;
  bool cut = false;
  const auto addSound = [&](const std::vector<int16_t>& samples) {
    encoder.addSound(samples.data(), samples.size());
  };
  for (;;) {
    int64_t decided;
    bool framesComplete, soundComplete;
    double soundEnd, soundLimit;
    const ProgramClock* clock;
    const std::atomic<bool>* cutShort;
    {
      std::unique_lock lock(workMutex_);
      work_.wait(lock, [&] {
        return !pictures_.empty() || framesDecided_ > encoder.frames() ||
               !speakerChanges_.empty() || (soundComplete_ && !soundFinished) ||
               (framesComplete_ && soundComplete_);
      });
      std::move(pictures_.begin(), pictures_.end(), std::back_inserter(pictures));
      pictures_.clear();
      changes.swap(speakerChanges_);
      decided = framesDecided_;
      framesComplete = framesComplete_;
      soundComplete = soundComplete_;
      soundEnd = soundEnd_;
      soundLimit = soundLimit_;
      clock = soundClock_;
      cutShort = cutShort_;
    }

    for (const SpeakerChange& c : changes) {
      track.change(c.time, c.on, c.divisor);
      latestChange = std::max(latestChange, c.time);
    }
    changes.clear();
    if (soundComplete && !soundFinished) {
      track.finish(soundEnd, addSound);
      soundFinished = true;
    } else if (!soundComplete && clock) {
      const double lag = std::max(kLeastSoundLag, kSoundLagSeconds * clock->scale());
      track.renderUntil(std::min(std::max(latestChange, clock->elapsed() - lag), soundLimit),
                        addSound);
    }

    while (encoder.frames() < decided && !encoder.failed()) {
      const int64_t frame = encoder.frames();
      bool changed = false;
      while (!pictures.empty() && pictures.front().frame <= frame) {
        applyPictureChange(pictures.front().change, picture);
        pictures.pop_front();
        changed = true;
      }
      encoder.addFrame(picture, changed);
      framesEncoded_.store(frame + 1, std::memory_order_relaxed);
      if (cutShort && cutShort->load()) {
        cut = true;
        break;
      }
    }
    if (cut || encoder.failed() || (framesComplete && soundComplete && encoder.frames() >= decided))
      break;
  }
  encoder.finish();
  {
    std::lock_guard lock(workMutex_);
    if (cut) cutAt_ = encoder.frames();
    incomplete_ = cut || encoder.failed();
    encoderDone_ = true;
  }
  work_.notify_all();
}

void VideoWriter::close(double endTime, const std::atomic<bool>* cutShort) {
  if (!isOpen()) return;
  if (chooser_.joinable()) {
    {
      std::lock_guard lock(handMutex_);
      closing_ = true;
      endTime_ = endTime;
    }
    handed_cv_.notify_one();
    chooser_.join();
  } else {
    std::lock_guard lock(workMutex_);
    framesComplete_ = true;
  }
  const auto closed = std::chrono::steady_clock::now();
  bool progressShown = false;
  {
    std::unique_lock lock(workMutex_);
    soundComplete_ = true;
    soundEnd_ = endTime;
    cutShort_ = cutShort;
    work_.notify_all();
    const bool terminal = isatty(STDERR_FILENO) == 1;
    auto nextLook = closed + kProgressAfter;
    while (!work_.wait_until(lock, nextLook, [this] { return encoderDone_; })) {
      nextLook += kProgressEvery;
      const int64_t total = framesTotal_.load();
      if (!terminal || total <= 0) continue;
      const int64_t done = framesEncoded_.load(std::memory_order_relaxed);
      std::fprintf(stderr, "\rzimbrook: finishing the video: %s of %s (%d%%)",
                   minutesAndSeconds(static_cast<double>(done) / kFrameRate).c_str(),
                   minutesAndSeconds(static_cast<double>(total) / kFrameRate).c_str(),
                   static_cast<int>(100 * done / total));
      progressShown = true;
    }
  }
  encoderThread_.join();
  if (progressShown && cutAt_ >= 0) {
    std::fprintf(stderr, "\n");
  } else if (progressShown) {
    const std::string total =
        minutesAndSeconds(static_cast<double>(framesTotal_.load()) / kFrameRate);
    std::fprintf(stderr, "\rzimbrook: finishing the video: %s of %s (100%%)\n", total.c_str(),
                 total.c_str());
  }
  if (cutAt_ >= 0) {
    std::fprintf(stderr, "zimbrook: the video %s was cut short: it holds the run's first %s\n",
                 path_.c_str(),
                 minutesAndSeconds(static_cast<double>(cutAt_) / kFrameRate).c_str());
  }
  started_ = false;
  std::lock_guard lock(handMutex_);
  shown_.clear();
  free_.clear();
  states_ = 0;
  clock_ = nullptr;
  video_ = nullptr;
}

size_t VideoWriter::peakStateBytes() const {
  std::lock_guard lock(handMutex_);
  return peakStates_ * sizeof(VideoState);
}

}  // namespace zimbrook
