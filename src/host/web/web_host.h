#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/web/frame_exchange.h"
#include "host/web/spoken_rows.h"
#include "host/web/web_sound.h"
#include "machine/recording.h"

namespace zimbrook {

// The rows the run leaves, as a transcript writes them, and what the
// page's live region reads out (SpokenRows), kept for the page to take.
class WebTranscript final : public RunRecording {
 public:
  // Past this the oldest rows are given up: a page in a hidden tab takes
  // nothing for a while.
  static constexpr size_t kMostKept = 64 * 1024;

  // `news`, if given, is stepped and woken after each row is kept and
  // each row there is to read out.
  explicit WebTranscript(std::atomic<uint32_t>* news = nullptr) : news_(news) {}

  void printed(int row, int column, std::string_view text) override;
  void rowLeft(std::string_view row) override;
  void screenCleared() override;
  void waiting() override;
  void keyTaken(const VideoMemory& video) override;
  // The rows since the last take, each ended by "\n"; a clear is "\f".
  std::string take();
  // The rows to read out since the last take, each ended by "\n".
  std::string takeSpoken();
  // Printing that stopped a while ago (SpokenRows::kQuiet) without a wait
  // is made a row to read out.
  void settle();

 private:
  void keep(std::string line);
  template <typename Step>
  void speakIf(Step step);
  std::atomic<uint32_t>* news_;
  std::mutex mutex_;
  std::string rows_;
  SpokenRows spoken_;
};

// Presents the machine in a web page. The page's own thread only copies
// finished pictures and hands over keys; the picture is made here, on a
// thread of the program's, at most 60 times a second and only when the
// display changed.
class WebHost final : public Host {
 public:
  struct Settings {
    bool mute = false;
    double timeScale = 1.0;
  };
  static constexpr int kFrameBytes = 640 * 350 * 4;
  // What a key did, for the page: the program took it (the browser must
  // not act on it), and Alt+Enter asks for the full screen.
  static constexpr int kKeyTaken = 1, kKeyFullScreen = 2;

  explicit WebHost(Settings settings);
  ~WebHost() override;

  bool showsConsole() const override { return true; }
  void start(Machine& machine, SpeakerFanOut& sound) override;
  void run(Machine& machine) override;
  void scriptEnded() override;
  void close() override;

  RunRecording& transcript() { return transcript_; }
  // Once the run is over, with its exit status and what it wrote on the
  // console as it ended (UTF-8).
  void finished(int exitCode, std::string endReport);

  // The page's thread. The newest picture not yet taken (640x350 RGBA),
  // or nullptr; it stays untouched until the next take.
  const uint8_t* takeFrame() { return frames_.take(); }
  int keyDown(std::string_view code, std::string_view key, uint32_t modifiers);
  void typeText(std::string_view utf8);
  std::string takeTranscript() { return transcript_.take(); }
  std::string takeSpoken() { return transcript_.takeSpoken(); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }
  int exitCode() const { return exitCode_.load(std::memory_order_relaxed); }
  // Moves on after each picture published, row kept and the end, and wakes
  // whoever waits on it: the page looks for news only when it moved, and
  // waits on it with Atomics.waitAsync where it can.
  const std::atomic<uint32_t>& news() const { return news_; }
  // Once ended().
  const std::string& endReport() const { return endReport_; }
  // The ring of the speaker's changes the worklet plays, or nullptr when
  // the run has no sound.
  SpeakerRing* playSound(int sampleRate);
  // The page found it has no sound after all.
  void stopSound() { sound_.stop(); }
  // The program clock now (0 before the run starts).
  double programTime() const;

 private:
  void present(Machine& machine);
  void push(const KeyStroke& stroke);

  Settings settings_;
  std::atomic<uint32_t> news_{0};
  std::atomic<Machine*> machine_{nullptr};
  WebSound sound_;
  std::atomic<bool> soundOpen_{false};  // the page asks from its own thread
  WebTranscript transcript_{&news_};
  FrameExchange frames_{kFrameBytes};
  std::unique_ptr<struct VideoState> state_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool scriptEnded_ = false;
  std::atomic<bool> ended_{false};
  std::atomic<int> exitCode_{0};
  std::string endReport_;  // written before ended_ is raised, then only read
};

}  // namespace zimbrook
