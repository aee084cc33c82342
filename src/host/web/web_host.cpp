#include "host/web/web_host.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "host/web/web_keys.h"
#include "machine/cp437.h"
#include "machine/video_memory.h"
#include "machine/wake_signal.h"

namespace zimbrook {

namespace {
void announce(std::atomic<uint32_t>& news) {
  news.fetch_add(1);
  wakeAllOn(news);
}
}  // namespace

void WebTranscript::printed(int row, int column, std::string_view text) {
  std::lock_guard lock(mutex_);
  spoken_.printed(row, column, text, SpokenRows::Clock::now());
}

void WebTranscript::rowLeft(std::string_view row) { keep(rowAsText(row) + "\n"); }

void WebTranscript::screenCleared() { keep("\f\n"); }

void WebTranscript::waiting() {
  speakIf([this] { return spoken_.rowDone(); });
}

void WebTranscript::keyTaken(const VideoMemory&) {
  speakIf([this] { return spoken_.keyTaken(); });
}

void WebTranscript::settle() {
  speakIf([this] { return spoken_.settle(SpokenRows::Clock::now()); });
}

template <typename Step>
void WebTranscript::speakIf(Step step) {
  bool ready;
  {
    std::lock_guard lock(mutex_);
    ready = step();
  }
  if (ready && news_) announce(*news_);
}

std::string WebTranscript::takeSpoken() {
  std::lock_guard lock(mutex_);
  return spoken_.take();
}

void WebTranscript::keep(std::string line) {
  {
    std::lock_guard lock(mutex_);
    spoken_.rowDone();
    rows_ += line;
    if (rows_.size() > kMostKept) {
      const size_t cut = rows_.find('\n', rows_.size() - kMostKept);
      rows_.erase(0, cut == std::string::npos ? rows_.size() : cut + 1);
    }
  }
  if (news_) announce(*news_);
}

std::string WebTranscript::take() {
  std::lock_guard lock(mutex_);
  std::string rows;
  rows.swap(rows_);
  return rows;
}

WebHost::WebHost(Settings settings) : settings_(settings), state_(new VideoState) {}

WebHost::~WebHost() { close(); }

void WebHost::start(Machine& machine, SpeakerFanOut& sound) {
  machine_.store(&machine, std::memory_order_release);
  if (settings_.mute) return;
  if (const auto why = startSound(&sound_, machine.clock, settings_.timeScale, sound))
    std::fprintf(stderr, "zimbrook: no sound %s\n", why->c_str());
  else
    soundOpen_ = true;
}

SpeakerRing* WebHost::playSound(int sampleRate) {
  return soundOpen_ ? sound_.play(sampleRate) : nullptr;
}

double WebHost::programTime() const {
  const Machine* machine = machine_.load(std::memory_order_acquire);
  return machine ? machine->clock.elapsed() : 0.0;
}

void WebHost::run(Machine& machine) {
  using namespace std::chrono;
  constexpr auto kFrame = microseconds(1000000 / 60);
  // A safety net only: every change and the end wake the wait at once.
  constexpr auto kLongest = milliseconds(250);
  // Nothing seen yet: the first look presents.
  uint32_t shown = machine.video.changes() - 1;
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool last = scriptEnded_;
    lock.unlock();
    // Taken before the look: an end or a change after it wakes the wait.
    const uint32_t ticket = machine.video.watchTicket();
    const uint32_t changes = machine.video.changes();
    // Printing that has stopped without a wait is read out after a quiet
    // while: the wait below wakes at least that often.
    transcript_.settle();
    const bool changed = changes != shown;
    if (changed) {
      shown = changes;
      present(machine);
    }
    lock.lock();
    // The screen as the run left it is presented before the loop ends.
    if (last) return;
    if (changed) {
      // At most a picture a frame while the script draws.
      wake_.wait_for(lock, kFrame, [this] { return scriptEnded_; });
    } else if (!scriptEnded_) {
      // A still screen: asleep until it changes, not woken 60 times a second.
      lock.unlock();
      machine.video.waitForChange(shown, ticket, kLongest);
      lock.lock();
    }
  }
}

void WebHost::present(Machine& machine) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the page reads the pixels as bytes");
  machine.video.copyState(*state_);
  constexpr size_t kPixels = VideoMemory::kWidth * VideoMemory::kHeight;
  scanOut(*state_, std::span<uint32_t>(frames_.back(), kPixels), egaColourRgba);
  frames_.publish();
  announce(news_);
}

void WebHost::scriptEnded() {
  {
    std::lock_guard lock(mutex_);
    scriptEnded_ = true;
    wake_.notify_all();
  }
  if (Machine* machine = machine_.load(std::memory_order_acquire)) machine->video.wakeWatcher();
}

void WebHost::finished(int exitCode, std::string endReport) {
  exitCode_.store(exitCode, std::memory_order_relaxed);
  endReport_ = std::move(endReport);
  ended_.store(true, std::memory_order_release);
  announce(news_);
}

void WebHost::close() {
  soundOpen_ = false;
  sound_.close();
}

void WebHost::push(const KeyStroke& stroke) {
  if (Machine* machine = machine_.load(std::memory_order_acquire); machine && !ended())
    machine->keys.push(stroke);
}

int WebHost::keyDown(std::string_view code, std::string_view key, uint32_t modifiers) {
  const KeyPress press = webKeyDown(code, key, modifiers);
  for (const KeyStroke& stroke : press.strokes) push(stroke);
  int result = press.strokes.empty() ? 0 : kKeyTaken;
  if (press.action == WindowAction::ToggleFullscreen) result |= kKeyTaken | kKeyFullScreen;
  return result;
}

void WebHost::typeText(std::string_view utf8) {
  for (const KeyStroke& stroke : webText(utf8)) push(stroke);
}

}  // namespace zimbrook
