#include "host/sdl/sdl_audio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/square_wave.h"
#include "machine/machine.h"
#include "machine/program_clock.h"
#include "machine/speaker.h"
#include "runtime/run.h"
#include "runtime/run_time.h"
#include "script/run_script.h"
#include "sound/music_player.h"
#include "support/speaker_log.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = SdlAudio::kSampleRate;

constexpr const char* kEerieNoise =
    "L10N30N29N30L64N30N29N30N29N30N29N30N29L30N30N10N31N35N35N36N35N36N35L10N30N29N30L64N11N12N1"
    "3N14N13N14N13N14L64N84N83N82N84N83N82N83N82L10N30N31N30L64N35N36N35N36N35N36N35N36L10N30N29N"
    "30N29N30L5N43N44N43N44";
constexpr const char* kWarble =
    "L64N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44"
    "N43N44N43N44N43N44";
constexpr double kLevel = SquareWave::kDefaultLevel * 32767.0;
// A band-limited step overshoots by about 9% of its height, twice the
// level, and the ringing of the steps before it can add a little.
constexpr int kMostLevel = int(kLevel * 1.3);
// SDL's disk device takes a buffer, writes it and sleeps its length in whole
// milliseconds (or SDL_DISKAUDIODELAY). With 480 samples that is 10 ms plus
// the writing: a little slower than real time, never faster, and what it
// gathers is taken from the silence, so the tones in the file are exactly
// as made.
constexpr int kDiskBuffer = 480;
// The sound is made kLagSeconds behind the clock, and a callback hands over
// the oldest of its buffer and the one to spare: the device is given a
// sound about kLagSeconds and two buffers after its time. Measured by where
// it is in the file, it can seem earlier when the device's thread ran late
// on a busy machine. SDL's device thread starts before the device is
// unpaused and writes a buffer of silence when it gets there first, which
// puts the whole file one buffer later.
constexpr double kLeastLatency = SdlAudio::kLagSeconds + 0.5 * kDiskBuffer / kRate;
constexpr double kMostLatency = SdlAudio::kLagSeconds + 3.5 * kDiskBuffer / kRate;

// SDL's audio goes to a file, so a test hears what the device was given.
class SdlAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "10", 1);
  }

  void TearDown() override {
    // Closing gives SDL's audio back as it was found.
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    SDL_Quit();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    std::filesystem::remove(path_);
  }

  // What the device was given, 16-bit mono at kRate, over the `played`
  // seconds it was open, taking about `pace` seconds of sound a second.
  // At pace 1, sample n was given about n / kRate seconds after it opened;
  // the disk device runs a little slow, more so in a sanitized build, so
  // later samples were given a little later than that.
  struct Heard {
    std::vector<int16_t> samples;
    double length;  // seconds
  };
  Heard heard(double played, double pace = 1.0) const {
    std::ifstream in(path_, std::ios::binary);
    Heard h;
    h.samples.resize(std::filesystem::file_size(path_) / sizeof(int16_t));
    in.read(reinterpret_cast<char*>(h.samples.data()), std::streamsize(h.samples.size() * 2));
    h.length = double(h.samples.size()) / kRate;
    // The device was never kept waiting long by a callback: it took about
    // as much sound as it plays in that time, give or take its last buffer.
    // (Waiting on work that grows with the clock leaves it a small part;
    // the half allows for a busy machine.)
    EXPECT_GT(h.length, 0.5 * pace * played);
    EXPECT_LT(h.length, pace * played + 0.02);
    return h;
  }

  std::string path_ = [] {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "SdlAudio." + test->name() + "." + std::to_string(getpid()) +
           ".raw";
  }();
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A stretch of loud sound, in seconds of the stream.
struct Loud {
  double start;
  double end;
};

// Where the sound is past half the tone level; the few samples of each
// edge of the wave do not split a stretch.
std::vector<Loud> loudStretches(const std::vector<int16_t>& s) {
  constexpr size_t kGap = kRate / 200;  // 5 ms
  std::vector<Loud> found;
  size_t first = 0, last = 0;
  bool inside = false;
  for (size_t n = 0; n < s.size(); ++n) {
    if (std::abs(s[n]) <= kLevel / 2) continue;
    if (inside && n - last > kGap) {
      found.push_back({double(first) / kRate, double(last + 1) / kRate});
      inside = false;
    }
    if (!inside) first = n;
    inside = true;
    last = n;
  }
  if (inside) found.push_back({double(first) / kRate, double(last + 1) / kRate});
  return found;
}

// What the device fell behind by, in seconds: a device's thread held up on
// a busy machine misses that much of the sound.
double missed(const SdlAudio& audio) { return double(audio.droppedSamples()) / kRate; }

// A tone is as long as it was played, within `within`, less what was
// dropped (which may have fallen in a silence).
void expectLength(const Loud& l, double length, double within, double dropped) {
  EXPECT_LE(l.end - l.start, length + within);
  EXPECT_GE(l.end - l.start, length - within - dropped);
}

// Plays timed changes on a speaker at their program times, as the music
// player's fast tick does.
struct Step {
  double time;
  bool on;
  uint16_t divisor;
};
std::thread play(Speaker& speaker, const ProgramClock& clock, std::vector<Step> steps) {
  return std::thread([&speaker, &clock, steps] {
    for (const Step& s : steps) {
      std::this_thread::sleep_until(clock.realTimeAt(s.time));
      speaker.setDivisor(s.divisor, s.time);
      speaker.switchOn(s.on, s.time);
    }
  });
}

// What a fresh device at real time made of `steps`, played at their times
// and closed at program time `until`.
struct Recording {
  double opened;   // the program time it opened at
  double played;   // seconds it was open
  double dropped;  // seconds of sound it fell behind by
};
std::optional<Recording> record(const std::vector<Step>& steps, double until) {
  ProgramClock clock;
  clock.start(1.0, 0.0);
  SdlAudio audio;
  Speaker speaker;
  speaker.setListener(&audio);
  std::string error;
  if (!audio.open(clock, &error, kDiskBuffer)) {
    ADD_FAILURE() << error;
    return std::nullopt;
  }
  // The device's thread began writing the file as it opened.
  const double opened = clock.elapsed();
  play(speaker, clock, steps).join();
  std::this_thread::sleep_until(clock.realTimeAt(until));
  audio.close();
  audio.close();
  speaker.setListener(nullptr);
  return Recording{opened, clock.elapsed() - opened, missed(audio)};
}

TEST_F(SdlAudioTest, PlaysATuneInStepWithTheClock) {
  struct Tone {
    double start, length;
    uint16_t divisor;
  };
  const std::vector<Tone> tune = {{0.10, 0.30, 2711}, {0.55, 0.20, 1193}};
  std::vector<Step> steps;
  for (const Tone& t : tune) {
    steps.push_back({t.start, true, t.divisor});
    steps.push_back({t.start + t.length, false, t.divisor});
  }

  const auto recording = record(steps, 0.85);
  ASSERT_TRUE(recording);
  const double dropped = recording->dropped;

  const Heard h = heard(recording->played);
  const std::vector<int16_t>& s = h.samples;
  EXPECT_LE(peakLevel(s, kRate, 0.0, h.length), kMostLevel);
  const std::vector<Loud> loud = loudStretches(s);
  ASSERT_EQ(loud.size(), tune.size());
  for (size_t i = 0; i < tune.size(); ++i) {
    const Tone& t = tune[i];
    const Loud& l = loud[i];
    SCOPED_TRACE("tone " + std::to_string(i));
    // How long after its program time the tone was given to the device;
    // the first, early in the file, where the device's slowness hardly
    // counts.
    const double latency = recording->opened + l.start - t.start;
    if (i == 0) {
      EXPECT_GE(latency, kLeastLatency - dropped);
      EXPECT_LE(latency, kMostLatency);
    }
    expectLength(l, t.length, 0.005, dropped);
    const double frequency = toneFrequency(s, kRate, l.start + 0.01, l.end - 0.01);
    EXPECT_NEAR(frequency / Speaker::frequency(t.divisor), 1.0, 0.01);
    // Silence before, between and after, exactly.
    const double quietFrom = i == 0 ? 0.0 : loud[i - 1].end + 0.002;
    EXPECT_LE(peakLevel(s, kRate, quietFrom, l.start - 0.002), 1);
    std::printf("[ info ] tone %zu: latency %.1f ms, length %.1f ms, %.2f Hz of %.2f Hz"
                " (%.1f ms dropped)\n",
                i, latency * 1e3, (l.end - l.start) * 1e3, frequency, Speaker::frequency(t.divisor),
                dropped * 1e3);
  }
  EXPECT_LE(peakLevel(s, kRate, loud.back().end + 0.002, h.length), 1);
}

// A device whose clock runs off the program's loses or gains nothing of
// the tones: the difference is taken from or added to the silence.
TEST_F(SdlAudioTest, TakesUpTheDevicesDriftInSilence) {
  struct Case {
    const char* what;
    const char* diskDelay;  // milliseconds for each buffer of 10 ms
    double pace;
  };
  for (const Case& c :
       {Case{"a device 10% slow", "11", 0.9}, Case{"a device 10% fast", "9", 1.1}}) {
    SCOPED_TRACE(c.what);
    setenv("SDL_DISKAUDIODELAY", c.diskDelay, 1);
    constexpr int kTones = 4;
    constexpr double kTone = 0.04;
    std::vector<Step> steps;
    for (int i = 0; i < kTones; ++i) {
      const double start = 0.05 + 2 * kTone * i;
      const uint16_t divisor = i % 2 ? 1193 : 2711;
      steps.push_back({start, true, divisor});
      steps.push_back({start + kTone, false, divisor});
    }
    // A device held up on a busy machine falls behind and drops sound,
    // which tells nothing of the drift: such a run is made again.
    std::optional<Recording> recording;
    for (int attempt = 1; attempt <= 3 && (!recording || recording->dropped > 0.0); ++attempt) {
      recording = record(steps, steps.back().time + 0.08);
      ASSERT_TRUE(recording);
    }
    const double dropped = recording->dropped;

    const Heard h = heard(recording->played, c.pace);
    const std::vector<int16_t>& s = h.samples;
    EXPECT_LE(peakLevel(s, kRate, 0.0, h.length), kMostLevel);
    const std::vector<Loud> loud = loudStretches(s);
    ASSERT_EQ(loud.size(), size_t(kTones));
    for (int i = 0; i < kTones; ++i) {
      const Loud& l = loud[size_t(i)];
      SCOPED_TRACE("tone " + std::to_string(i));
      expectLength(l, kTone, 0.002, dropped);
      EXPECT_NEAR(toneFrequency(s, kRate, l.start + 0.005, l.end - 0.005) /
                      Speaker::frequency(steps[size_t(2 * i)].divisor),
                  1.0, 0.01);
      if (i > 0) {
        EXPECT_LE(peakLevel(s, kRate, loud[size_t(i) - 1].end + 0.002, l.start - 0.002), 1);
      }
    }
  }
}

// Program time that follows real time from `start`, and can skip ahead as
// a stalled run would.
class RunningClock {
 public:
  explicit RunningClock(double start) {
    clock_.startManual(0.0);
    clock_.advance(start);
    thread_ = std::thread([this] {
      const auto begin = std::chrono::steady_clock::now();
      double done = 0.0;
      while (!stop_) {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        clock_.advance(now - done);
        done = now;
        std::this_thread::sleep_for(500us);
      }
    });
  }
  ~RunningClock() {
    stop_ = true;
    thread_.join();
  }
  const ProgramClock& clock() const { return clock_; }
  void skip(double seconds) { clock_.advance(seconds); }

 private:
  ProgramClock clock_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SdlAudioTest, OpenedLateInARunPlaysTheToneThatIsSounding) {
  constexpr double kHour = 3600.0;
  RunningClock run(kHour);
  SdlAudio audio;
  audio.speakerChanged(kHour - 10.0, true, 2711);
  const auto before = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(audio.open(run.clock(), &error, kDiskBuffer)) << error;
  const double opened = run.clock().elapsed();
  audio.speakerChanged(opened + 0.25, false, 2711);
  std::this_thread::sleep_for(350ms);
  audio.close();

  // The device never waited on an hour of catching up.
  const Heard h = heard(secondsSince(before));
  EXPECT_LE(peakLevel(h.samples, kRate, 0.0, h.length), kMostLevel);
  const std::vector<Loud> loud = loudStretches(h.samples);
  ASSERT_EQ(loud.size(), 1u);
  // From the device's first buffer on, to the switching off.
  EXPECT_LE(loud[0].start, 1.5 * kDiskBuffer / kRate);
  EXPECT_LE(loud[0].end - 0.25, kMostLatency);
  EXPECT_NEAR(toneFrequency(h.samples, kRate, loud[0].start + 0.01, loud[0].end - 0.01) /
                  Speaker::frequency(2711),
              1.0, 0.01);
  EXPECT_LE(peakLevel(h.samples, kRate, loud[0].end + 0.002, h.length), 1);
}

TEST_F(SdlAudioTest, DropsWhatASkipOfTheClockPassedOverSoTheDelayStays) {
  constexpr double kSkip = 0.06;
  RunningClock run(0.0);
  SdlAudio audio;
  const auto before = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(audio.open(run.clock(), &error, kDiskBuffer)) << error;
  const double opened = run.clock().elapsed();
  audio.speakerChanged(0.05, true, 2711);
  audio.speakerChanged(0.30, false, 2711);
  std::this_thread::sleep_for(120ms);
  run.skip(kSkip);
  std::this_thread::sleep_for(230ms);
  audio.close();
  const double dropped = missed(audio);
  EXPECT_GE(dropped, kSkip - 0.005);

  const Heard h = heard(secondsSince(before));
  EXPECT_LE(peakLevel(h.samples, kRate, 0.0, h.length), kMostLevel);
  const std::vector<Loud> loud = loudStretches(h.samples);
  ASSERT_EQ(loud.size(), 1u);
  // What the clock passed over is not heard (with it goes what the slow
  // device had gathered since the last silence).
  expectLength(loud[0], 0.25 - kSkip, 0.01, dropped - kSkip);
  // Switched off kSkip before its program time in real time, and given to
  // the device no later after that than ever.
  EXPECT_LE(loud[0].end - (0.30 - kSkip - opened), kMostLatency);
}

// Neither a clock far faster than real time, nor a flood of changes, nor a
// device asking for sound faster than it is made makes a callback do
// unbounded work or the tone break up.
TEST_F(SdlAudioTest, KeepsTheToneUnderStrain) {
  struct Case {
    const char* what;
    double scale;
    bool flood;
    const char* diskDelay;  // milliseconds for each buffer of 10 ms
    double pace;            // seconds of sound the device takes a second
  };
  for (const Case c : {Case{"a clock 10000 times real time", 1e4, false, "10", 1.0},
                       Case{"changes as fast as they can come", 1.0, true, "10", 1.0},
                       Case{"a device twice as fast as the clock", 1.0, false, "5", 2.0}}) {
    SCOPED_TRACE(c.what);
    setenv("SDL_DISKAUDIODELAY", c.diskDelay, 1);
    ProgramClock clock;
    clock.start(c.scale, 0.0);
    SdlAudio audio;
    audio.speakerChanged(0.0, true, 2711);
    const auto begin = std::chrono::steady_clock::now();
    std::string error;
    ASSERT_TRUE(audio.open(clock, &error, kDiskBuffer)) << error;
    const auto end = begin + 200ms;
    if (c.flood) {
      long changes = 0;
      while (std::chrono::steady_clock::now() < end) {
        const double t = clock.elapsed();
        for (int i = 0; i < 1000; ++i, ++changes)
          audio.speakerChanged(t, true, changes % 2 ? 1193 : 2711);
      }
    } else {
      std::this_thread::sleep_until(end);
    }
    audio.close();

    const Heard h = heard(secondsSince(begin), c.pace);
    EXPECT_LE(peakLevel(h.samples, kRate, 0.0, h.length), kMostLevel);
    // Past its first buffer, the sound is the tone almost throughout: what
    // is held or started afresh is held at, or rises to, its level.
    size_t loud = 0, all = 0;
    for (size_t n = 2 * kDiskBuffer; n < h.samples.size(); ++n, ++all)
      loud += std::abs(h.samples[n]) > kLevel / 2;
    EXPECT_GT(double(loud), 0.75 * double(all));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  }
}

TEST_F(SdlAudioTest, OpenFailsCleanlyWithoutADevice) {
  struct Case {
    const char* what;
    const char* driver;
    std::string file;
    std::string cause;  // what the error names
  };
  const std::string missing =
      ::testing::TempDir() + "no-such-folder-" + std::to_string(getpid()) + "/sound.raw";
  for (const Case& c :
       {Case{"a driver that does not exist", "no-such-driver", path_, "no-such-driver"},
        Case{"a device that cannot open", "disk", missing, missing}}) {
    SCOPED_TRACE(c.what);
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    setenv("SDL_DISKAUDIOFILE", c.file.c_str(), 1);
    ProgramClock clock;
    clock.start(1.0, 0.0);
    SdlAudio audio;
    std::string error;
    EXPECT_FALSE(audio.open(clock, &error));
    EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // Without a device the speaker's changes go nowhere, harmlessly.
    audio.speakerChanged(0.0, true, 2711);
    audio.close();
    audio.close();
  }
}

// The script's two noise strings, played by the music player on its own
// fast tick at full speed, as the window plays them.
TEST_F(SdlAudioTest, PlaysTheNoiseStringsAsTheMusicPlayerMakesThem) {
  startFreshRun();
  Machine& m = run().machine;
  m.clock.start(1.0, 0.0);
  m.fastTick.start(m.clock);
  prepareRun();
  SdlAudio audio;
  SpeakerLog log;
  SpeakerFanOut listeners;
  listeners.add(&audio);
  listeners.add(&log);
  m.speaker.setListener(&listeners);
  std::string error;
  ASSERT_TRUE(audio.open(m.clock, &error, kDiskBuffer)) << error;
  run().musicPlayer.playMusic(kEerieNoise);
  run().musicPlayer.playMusic(kWarble);
  while (run().musicPlayer.running()) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(100ms);
  audio.close();
  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  // Unless this machine held the player up, the tune is in one piece.
  ASSERT_GT(log.changes.size(), 100u);
  const double tuneLength = log.changes.back().time - log.changes.front().time;

  std::ifstream in(path_, std::ios::binary);
  std::vector<int16_t> s(std::filesystem::file_size(path_) / sizeof(int16_t));
  in.read(reinterpret_cast<char*>(s.data()), std::streamsize(s.size() * 2));
  // Split at every rest: the shortest, after a 1/64 note, is one fast tick.
  std::vector<Loud> loud;
  constexpr size_t kRest = kRate / 1000;  // 1 ms
  size_t last = 0;
  for (size_t n = 0; n < s.size(); ++n) {
    if (std::abs(s[n]) <= kLevel / 2) continue;
    if (loud.empty() || n - last > kRest) {
      if (!loud.empty()) loud.back().end = double(last + 1) / kRate;
      loud.push_back({double(n) / kRate, 0});
    }
    last = n;
  }
  ASSERT_FALSE(loud.empty());
  loud.back().end = double(last + 1) / kRate;
  // The disk device takes its sound a little slower than real time, more so
  // on a busy machine; the drift is taken up in the rests, so the tune is
  // as long in the file only to within a few percent, less whatever sound
  // the device gave up when it fell behind.
  EXPECT_NEAR(loud.back().end - loud.front().start, tuneLength, 0.05 * tuneLength + missed(audio));
  // The long notes (the four 1/5 notes that end the first string) one by
  // one, as the player sounded them.
  std::vector<double> expected, heard;
  for (const Tone& tone : log.tones())
    if (tone.divisor != Speaker::kSilentDivisor && tone.ticks * FastTick::kSeconds > 0.3)
      expected.push_back(Speaker::frequency(tone.divisor));
  for (const Loud& l : loud)
    if (l.end - l.start > 0.3)
      heard.push_back(toneFrequency(s, kRate, l.start + 0.01, l.end - 0.01));
  ASSERT_EQ(expected.size(), 4u);
  // Runs of short notes can look as long; the four must be among them, in
  // their order.
  size_t found = 0;
  for (double f : heard)
    if (found < expected.size() && std::abs(f / expected[found] - 1.0) < 0.01) ++found;
  EXPECT_EQ(found, expected.size()) << ::testing::PrintToString(heard);
}

// Where ALSA finds no device, its own error lines stay off standard error:
// only the reason the program reports is left. The fixture is an ALSA
// configuration whose default device is one that does not exist.
TEST(SdlAudioAlsa, NoDeviceLeavesOnlyTheProgramsReason) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  const std::filesystem::path config =
      std::filesystem::path(::testing::TempDir()) / ("asound-" + std::to_string(getpid()));
  std::ofstream(config) << "pcm.!default { type plug slave.pcm \"nosuchpcm\" }\n";
  setenv("SDL_AUDIODRIVER", "alsa", 1);
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);

  // Standard error into a file meanwhile.
  const std::filesystem::path errors = config.string() + ".err";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  std::FILE* file = std::fopen(errors.c_str(), "w");
  ASSERT_NE(file, nullptr);
  dup2(fileno(file), STDERR_FILENO);
  ProgramClock clock;
  SdlAudio audio;
  std::string error;
  const bool opened = audio.open(clock, &error);
  if (opened) audio.close();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::fclose(file);
  SDL_Quit();
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("ALSA_CONFIG_PATH");

  std::ifstream in(errors);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(config);
  std::filesystem::remove(errors);
  if (!opened && error.find("not available") != std::string::npos)
    GTEST_SKIP() << "no ALSA in this SDL: " << error;
  EXPECT_FALSE(opened);
  EXPECT_NE(error.find("cannot"), std::string::npos) << error;
  EXPECT_EQ(written, "") << "the sound library's own lines";
}

}  // namespace
}  // namespace zimbrook
