#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_file.h"
#include "machine/program_clock.h"
#include "machine/video_memory.h"

struct GifFileType;

namespace zimbrook {

// Turns screens into an animated GIF as they come, on the caller's thread:
// each different one a frame, shown from its time until the next one's.
// The picture is the 640x350 screen in the colours it shows, at 640x480,
// each output row the source row under its middle, as the window shows it.
// The monitor's tall pixels go into the frame size because players ignore
// GIF's pixel aspect byte. A frame holds only the rectangle that changed,
// its unchanged pixels transparent, and stays in place under the next
// (disposal "do not dispose"). There is no looping extension: a recording
// of a run plays once and stops on the run's last picture.
class GifEncoder {
 public:
  static constexpr int kWidth = VideoMemory::kWidth;
  static constexpr int kHeight = 480;

  GifEncoder();
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;
  ~GifEncoder();

  // Creates the file and writes the header. On failure `error` says why,
  // naming the file.
  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return gif_ != nullptr; }

  // The screen as shown from `centis` (hundredths of a second of program
  // time, none before the last screen's) on. One that looks as the last
  // did makes no frame; one less than a frame's time after the last takes
  // its place. Each frame goes into the file once the next screen, or the
  // end, says how long it was shown.
  void add(const VideoState& state, int64_t centis);
  // The last frame shown until `centis` (at least a frame's time after its
  // start), the trailer, and the file closed.
  void finish(int64_t centis);

  // Whether a write failed: the file then ends, still a valid GIF, at the
  // last frame that went in whole. Said on standard error once.
  bool failed() const { return failed_; }
  // Bytes in the file so far.
  uint64_t bytes() const { return file_.size(); }

  // The shortest a frame is shown, the sampling's 1/50 s: browsers stretch
  // a delay of one hundredth or none to a tenth.
  static constexpr int64_t kFrameCentis = 2;

 private:
  struct Rectangle {
    int left = 0, top = 0, width = 0, height = 0;  // in output pixels
  };
  static int outputRowShowing(int sourceRow);  // the first output row showing it
  Rectangle changedSince(const std::vector<uint32_t>& before,
                         const std::vector<uint32_t>& after) const;
  void writePending(int64_t untilCentis);
  uint64_t valuesIn(const Rectangle& area, bool changedOnly) const;
  bool writeFrame(const Rectangle& area, int64_t delay, bool overBefore);
  bool commit();
  void cutBackAfterFailure(uint64_t before);
  static int output(GifFileType* gif, const unsigned char* data, int size);

  OutputFile file_;
  GifFileType* gif_ = nullptr;
  std::vector<unsigned char> buffer_;  // what giflib wrote since the last commit
  bool discard_ = false;               // giflib's writes go nowhere (after a failure)
  bool failed_ = false;
  // Where the last frame that went in whole begins: a failed write cuts
  // back to it when the end of the file before the failure has no room.
  uint64_t wholeFrameStart_ = 0;

  // Colour values (0-63): the picture the pending frame is drawn over,
  // the pending frame's, and a new one.
  std::vector<uint32_t> before_, shown_, scanned_;
  bool showsAny_ = false;
  bool drawnOver_ = false;  // the pending frame is not the first
  // The frame shown last, written once its end is known.
  Rectangle pending_;
  int64_t pendingCentis_ = 0;
  std::array<uint8_t, VideoMemory::kPaletteSize> pendingPalette_{};
  std::vector<uint8_t> row_;
};

// Records the run's screen as an animated GIF at the program's own speed,
// whatever the time scale: a frame each time the screen changed, at most
// one each 1/50 s of program time, each held as long as the program held
// its screen. A thread of its own samples video memory on that grid of
// program time, copying the state only when it changed; another encodes
// and writes. The script is never held up: it only copies the screen once
// as the run ends, as the snapshots do, for the last picture.
class GifWriter {
 public:
  static constexpr int kSamplesPerSecond = 50;
  // States held for the encoder; when it is behind, samples are skipped
  // and their changes go into the next one it takes.
  static constexpr size_t kStates = 3;

  GifWriter() = default;
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  ~GifWriter();

  bool open(const std::string& path, std::string* error);
  bool isOpen() const { return encoder_.isOpen(); }

  // Once the clock runs: sampling and encoding start, from program time 0.
  void start(const ProgramClock& clock, const VideoMemory& video);
  // Script thread, as the run leaves its last picture: it is the last
  // frame, and what comes after it (the display given back) is not shown.
  void finalPicture(const VideoMemory& video);
  // The last frame held until `endTime` (program seconds), everything
  // written, the file closed. Harmless when not open.
  void close(double endTime);
  // After close: whether the file stops short of the run.
  bool incomplete() const { return encoder_.failed(); }

 private:
  struct Sample {
    std::shared_ptr<VideoState> state;
    int64_t centis;
  };
  void sampleLoop();
  void encodeLoop();

  GifEncoder encoder_;
  const ProgramClock* clock_ = nullptr;
  const VideoMemory* video_ = nullptr;
  uint32_t startChanges_ = 0;  // the count of changes at the first frame

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Sample> queue_;
  std::vector<std::shared_ptr<VideoState>> free_;
  std::shared_ptr<VideoState> final_;  // the script's copy of the last picture
  bool finalTaken_ = false;
  bool closing_ = false;  // the sampler stops
  bool drained_ = false;  // the encoder stops once the queue is empty
  std::thread sampler_;
  std::thread encoderThread_;
};

}  // namespace zimbrook
