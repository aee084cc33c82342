#include "host/web/web_host.h"

#include <chrono>
#include <cstdio>
#include <span>
#include <utility>

#include "host/web/web_keys.h"
#include "machine/cp437.h"
#include "machine/video_memory.h"

namespace zimbrook {

void WebTranscript::printed(int row, int column, std::string_view text) {
  std::lock_guard lock(mutex_);
  spoken_.printed(row, column, text, SpokenRows::Clock::now());
}

void WebTranscript::rowLeft(std::string_view row) { keep(rowAsText(row) + "\n"); }

void WebTranscript::screenCleared() { keep("\f\n"); }

void WebTranscript::waiting() {
  std::lock_guard lock(mutex_);
  spoken_.rowDone();
}

void WebTranscript::keyTaken(const VideoMemory&) {
  std::lock_guard lock(mutex_);
  spoken_.keyTaken();
}

std::string WebTranscript::takeSpoken() {
  std::lock_guard lock(mutex_);
  return spoken_.take(SpokenRows::Clock::now());
}

void WebTranscript::keep(std::string line) {
  std::lock_guard lock(mutex_);
  spoken_.rowDone();
  rows_ += line;
  if (rows_.size() > kMostKept) {
    const size_t cut = rows_.find('\n', rows_.size() - kMostKept);
    rows_.erase(0, cut == std::string::npos ? rows_.size() : cut + 1);
  }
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
  // Nothing seen yet: the first look presents.
  uint32_t shown = machine.video.changes() - 1;
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool last = scriptEnded_;
    lock.unlock();
    if (const uint32_t changes = machine.video.changes(); changes != shown) {
      shown = changes;
      present(machine);
    }
    lock.lock();
    // The screen as the run left it is presented before the loop ends.
    if (last) return;
    wake_.wait_for(lock, kFrame, [this] { return scriptEnded_; });
  }
}

void WebHost::present(Machine& machine) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the page reads the pixels as bytes");
  machine.video.copyState(*state_);
  constexpr size_t kPixels = VideoMemory::kWidth * VideoMemory::kHeight;
  scanOut(*state_, std::span<uint32_t>(frames_.back(), kPixels), egaColourRgba);
  frames_.publish();
}

void WebHost::scriptEnded() {
  std::lock_guard lock(mutex_);
  scriptEnded_ = true;
  wake_.notify_all();
}

void WebHost::finished(int exitCode, std::string endReport) {
  exitCode_.store(exitCode, std::memory_order_relaxed);
  endReport_ = std::move(endReport);
  ended_.store(true, std::memory_order_release);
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
