// The program in a web page. main() runs on a worker of its own, as the
// session does natively: the script on one thread, the host presenting on
// this one. The page's own thread calls the functions below: it takes the
// finished pictures, hands over keys and text, reads the rows for its live
// region and starts the sound on the user's first key.
#include <emscripten/emscripten.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/play_script.h"
#include "host/web/web_host.h"
#include "machine/cp437.h"
#include "machine/font.h"
#include "machine/program_clock.h"
#include "runtime/conversions.h"
#include "runtime/run.h"
#include "script/run_script.h"

namespace zimbrook {
namespace {

// Made once and kept for the life of the page: the page still reads the
// last picture and the end of the run once main() has returned.
std::atomic<WebHost*> theHost{nullptr};

// What the command line's check said of the address's options, when it
// refused them: set once, before `refused` is raised.
std::string usageError;
std::atomic<bool> refused{false};

int runWebSession(const Options& options) {
  startFreshRun();
  auto* host = new WebHost({options.mute, options.timeScale});
  theHost.store(host, std::memory_order_release);
  run().machine.recording = &host->transcript();
  SpeakerFanOut listeners;
  const int exitCode =
      playScript(*host, listeners, options.timeScale, ProgramClock::localTimeOfDayNow());
  run().machine.recording = &notRecording;
  host->finished(exitCode, cp437ToUtf8(run().machine.endReport));
  return exitCode;
}

WebHost* host() { return theHost.load(std::memory_order_acquire); }

// What the counting loops cost here against the least a pass may cost
// (two atomic exchanges and a test, an increment in memory), as the native
// benchmark compares them: passes per second of each.
std::atomic<bool> referenceSignal{false};
volatile int referenceDue = 0;
volatile int32_t counted = 0;
std::string polledKey;

template <typename Pass>
double passesPerSecond(double seconds, Pass pass) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  int64_t passes = 0;
  while (Clock::now() < until) {
    for (int i = 0; i < 10000; ++i) pass();
    passes += 10000;
  }
  return double(passes) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace
}  // namespace zimbrook

using zimbrook::host;

extern "C" {

EMSCRIPTEN_KEEPALIVE int zimbrook_frame_take() {
  zimbrook::WebHost* h = host();
  return h ? static_cast<int>(reinterpret_cast<uintptr_t>(h->takeFrame())) : 0;
}

// Where the host's news count lies (a 32-bit word), or 0 before the host
// is made: the page takes pictures, rows and the end only when it moved.
EMSCRIPTEN_KEEPALIVE int zimbrook_news() {
  zimbrook::WebHost* h = host();
  return h ? static_cast<int>(reinterpret_cast<uintptr_t>(&h->news())) : 0;
}

EMSCRIPTEN_KEEPALIVE int zimbrook_key(const char* code, const char* key, int modifiers) {
  zimbrook::WebHost* h = host();
  return h ? h->keyDown(code, key, static_cast<uint32_t>(modifiers)) : 0;
}

EMSCRIPTEN_KEEPALIVE void zimbrook_text(const char* utf8) {
  if (zimbrook::WebHost* h = host()) h->typeText(utf8);
}

EMSCRIPTEN_KEEPALIVE const char* zimbrook_transcript_take() {
  static std::string rows;
  zimbrook::WebHost* h = host();
  rows = h ? h->takeTranscript() : std::string();
  return rows.c_str();
}

EMSCRIPTEN_KEEPALIVE const char* zimbrook_spoken_take() {
  static std::string rows;
  zimbrook::WebHost* h = host();
  rows = h ? h->takeSpoken() : std::string();
  return rows.c_str();
}

EMSCRIPTEN_KEEPALIVE int zimbrook_ended() {
  zimbrook::WebHost* h = host();
  return h && h->ended() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE int zimbrook_exit_code() {
  zimbrook::WebHost* h = host();
  return h ? h->exitCode() : 0;
}

// What the run wrote on the console as it ended (an error report,
// "*Break*"), as UTF-8: empty for the program's own end. Once ended.
EMSCRIPTEN_KEEPALIVE const char* zimbrook_end_report() {
  zimbrook::WebHost* h = host();
  return h && h->ended() ? h->endReport().c_str() : "";
}

// The message that refused the page's options, or null while none did.
EMSCRIPTEN_KEEPALIVE const char* zimbrook_usage_error() {
  return zimbrook::refused.load(std::memory_order_acquire) ? zimbrook::usageError.c_str() : nullptr;
}

// The ring of the speaker's changes the worklet plays (its layout in
// host/web/speaker_ring.h), or 0 when the run has no sound.
EMSCRIPTEN_KEEPALIVE int zimbrook_sound_start(int sampleRate) {
  zimbrook::WebHost* h = host();
  zimbrook::SpeakerRing* ring = h ? h->playSound(sampleRate) : nullptr;
  return ring ? static_cast<int>(reinterpret_cast<uintptr_t>(ring->address())) : 0;
}

// The page has no sound after all: no more changes are queued.
EMSCRIPTEN_KEEPALIVE void zimbrook_sound_stop() {
  if (zimbrook::WebHost* h = host()) h->stopSound();
}

// The program clock now, in program seconds: what the page sets the
// worklet's reading of it by.
EMSCRIPTEN_KEEPALIVE double zimbrook_sound_clock() {
  zimbrook::WebHost* h = host();
  return h ? h->programTime() : 0.0;
}

// The 8x14 font the screen is drawn in, 14 bytes a glyph from code 0 up,
// the leftmost pixel in the top bit: what a test reads the picture with.
EMSCRIPTEN_KEEPALIVE int zimbrook_font_glyphs() {
  return static_cast<int>(reinterpret_cast<uintptr_t>(zimbrook::kFont8x14.data()));
}

// Passes per second over `seconds` of one loop's pass: the calibration's
// counting pass (0), the reference pass (1), or the pass of the wait that
// counts until a key comes (2), which costs a key poll more. Measured on
// the page's thread while the script waits at a prompt and no key comes:
// the key poll finds the queue empty and takes nothing from the script.
EMSCRIPTEN_KEEPALIVE double zimbrook_bench_passes(int which, double seconds) {
  using namespace zimbrook;
  switch (which) {
    case 1:
      return passesPerSecond(seconds, [] {
        if (referenceSignal.exchange(false, std::memory_order_acquire)) [[unlikely]]
          referenceDue = 1;
        if (referenceDue != 0) [[unlikely]]
          referenceDue = 0;
        counted = wrapAdd(counted, 1);
        if (referenceSignal.exchange(false, std::memory_order_acquire)) [[unlikely]]
          referenceDue = 1;
        if (referenceDue != 0) [[unlikely]]
          referenceDue = 0;
      });
    case 2:
      return passesPerSecond(seconds, [] {
        pollEvents();
        counted = wrapAdd(counted, 1);
        pollEvents();
        pollKeyInto(polledKey);
        pollEvents();
      });
    default:
      return passesPerSecond(seconds, [] {
        pollEvents();
        counted = wrapAdd(counted, 1);
        pollEvents();
      });
  }
}

}  // extern "C"

int main(int argc, char** argv) {
  using namespace zimbrook;
  Options options;
  std::string error;
  switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseOutcome::Run: break;
    case ParseOutcome::Invalid:
      std::fprintf(stderr, "zimbrook: %s\n", error.c_str());
      usageError = "zimbrook: " + error;
      refused.store(true, std::memory_order_release);
      return 2;
    default: return 0;
  }
  return runWebSession(options);
}
