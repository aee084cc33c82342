#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/video_codecs.h"
#include "capture/video_kind.h"
#include "machine/program_clock.h"
#include "machine/speaker.h"
#include "machine/video_memory.h"

namespace zimbrook {

// Records the run as a video with its sound, in program time whatever the
// time scale: 60 frames a second, each showing the screen of its moment
// (see FrameChooser), and the speaker as the WAV records it.
//
// The script hands over each screen it is about to hold (before a delay,
// a pause, a wait for a key or for the music): a copy of the rows written
// since a pooled state's last copy, and nothing when the screen has not
// changed. That is how a flash shorter than a frame is seen at all. A
// thread of its own chooses each frame's screen from these, and copies
// the screen itself when the script drew without holding for a frame;
// another, at the lowest priority so it never takes the script's time,
// encodes and writes. Between them goes only what changed, so an encoder
// far behind (a raised time scale, a slow machine) holds little memory:
// the run ends on time, and the file is finished after it.
class VideoWriter final : public SpeakerListener {
 public:
  static constexpr int kFrameRate = 60;
  // Display states made ready for the script's copies, and the most there
  // may be. When all are taken (the chooser far behind) a screen is
  // skipped: the script is never held up.
  static constexpr size_t kPooledStates = 24;
  static constexpr size_t kMostStates = 64;

  // The codecs from their module, or as `makeCodecs` makes them (a test
  // that has them linked in).
  explicit VideoWriter(VideoCodecsMaker makeCodecs = loadVideoCodecs)
      : makeCodecs_(std::move(makeCodecs)) {}
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;
  ~VideoWriter() override;

  // Loads the codecs, creates the file, opens the codecs and writes the
  // header, on the encoder's own thread. On failure `error` says why,
  // naming the file.
  bool open(const std::string& path, VideoKind kind, std::string* error);
  bool isOpen() const { return encoderThread_.joinable(); }

  // Once the clock runs: the first frame is the display at program time 0.
  void start(const ProgramClock& clock, const VideoMemory& video);
  // Script thread: the screen as it is now stands for a while.
  void screenShown(const VideoMemory& video);
  // Script thread, as the run leaves its last picture: what comes after it
  // (the display given back) is not shown.
  void finalPicture(const VideoMemory& video);

  // Any thread, in order.
  void speakerChanged(double time, bool on, uint16_t divisor) override;

  // The last picture held until `endTime` (program seconds), the sound up
  // to it, everything encoded and the file finished; returns once it is.
  // While the encoder catches up after the run, a progress line shows on
  // standard error when it is a terminal. `cutShort` raised meanwhile (a
  // signal) finishes the file at the frames encoded so far.
  void close(double endTime, const std::atomic<bool>* cutShort = nullptr);
  // After close: whether the file stops short of the run.
  bool incomplete() const { return incomplete_; }

  // Display state made for the script's copies, at most, in bytes.
  size_t peakStateBytes() const;

 private:
  using State = std::shared_ptr<VideoState>;
  struct Shown {
    State state;
    double time;
  };
  // From the chooser to the encoder: from `frame` on, the picture that
  // `change` makes of the one before.
  struct PictureChange {
    int64_t frame;
    std::vector<uint8_t> change;
  };
  struct SpeakerChange {
    double time;
    bool on;
    uint16_t divisor;
  };

  void chooseLoop();
  void encodeLoop(VideoKind kind, const std::string& path);
  bool sampleIfStill(std::unique_lock<std::mutex>& lock, double now);

  const VideoCodecsMaker makeCodecs_;

  // --- The script's hand-over, under handMutex_ ------------------------------
  const ProgramClock* clock_ = nullptr;
  const VideoMemory* video_ = nullptr;
  uint32_t handed_ = 0;  // script thread: the count of changes it last handed over
  std::atomic<bool> started_{false};
  mutable std::mutex handMutex_;
  std::condition_variable handed_cv_;
  std::deque<Shown> shown_;
  State initial_;  // the display at the clock's start
  std::vector<State> free_;
  size_t states_ = 0;
  size_t peakStates_ = 0;
  uint64_t handOvers_ = 0;      // the script's, so far
  uint32_t knownChanges_ = 0;   // the count of changes at the latest copy
  double lastShownTime_ = 0.0;  // program time of the latest copy
  bool finished_ = false;       // the final picture is in: nothing after it
  double finalTime_ = 0.0;
  bool closing_ = false;
  double endTime_ = 0.0;
  std::thread chooser_;

  // --- The encoder's work, under workMutex_ ---------------------------------
  std::mutex workMutex_;
  std::condition_variable work_;
  std::deque<PictureChange> pictures_;
  int64_t framesDecided_ = 0;
  bool framesComplete_ = false;  // the chooser is done: framesDecided_ is all
  std::vector<SpeakerChange> speakerChanges_;
  bool soundComplete_ = false;  // closing: the sound ends at soundEnd_
  double soundEnd_ = 0.0;
  const ProgramClock* soundClock_ = nullptr;
  // The sound is not made past the final picture before the end is known.
  double soundLimit_ = std::numeric_limits<double>::infinity();
  const std::atomic<bool>* cutShort_ = nullptr;
  bool encoderDone_ = false;
  int64_t cutAt_ = -1;  // the frames the file holds when it was cut short
  // Set by the encoder's thread as it opens.
  bool opened_ = false;
  std::string openError_;
  std::thread encoderThread_;
  std::string path_;
  std::atomic<int64_t> framesEncoded_{0};
  std::atomic<int64_t> framesTotal_{0};
  bool incomplete_ = false;
};

}  // namespace zimbrook
