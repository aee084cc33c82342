// The script's two noise strings played by the real fast tick on its own
// thread, on a quickened clock, and recorded: the recording must hold every
// note at its frequency and place in program time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "capture/wav_writer.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "sound/music_player.h"
#include "support/machine_fixture.h"
#include "support/wav_reader.h"

namespace zimbrook {
namespace {

const std::string kFirstNoise =
    "L10N30N29N30L64N30N29N30N29N30N29N30N29L30N30N10N31N35N35N36N35N36N35L10N30N29N30L64N11N12"
    "N13N14N13N14N13N14L64N84N83N82N84N83N82N83N82L10N30N31N30L64N35N36N35N36N35N36N35N36L10N30N"
    "29N30N29N30L5N43N44N43N44";
const std::string kSecondNoise =
    "L64N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N"
    "44N43N44N43N44N43N44";

// The tones the fast tick loads, each with where it starts and how long
// it lasts in program time, passed on to the recording as they happen.
struct Tone {
  uint16_t divisor;
  double start;
  double seconds;
};

class ToneLog : public SpeakerListener {
 public:
  explicit ToneLog(SpeakerListener& next) : next_(next) {}
  std::vector<Tone> tones;
  int starts = 0;

  void speakerChanged(double time, bool on, uint16_t divisor) override {
    next_.speakerChanged(time, on, divisor);
    if (!tones.empty() && tones.back().seconds == 0)
      tones.back().seconds = time - tones.back().start;
    if (on && !on_)
      ++starts;  // the player started; its first tone comes with the next tick
    else if (on)
      tones.push_back({divisor, time, 0});
    on_ = on;
  }

 private:
  SpeakerListener& next_;
  bool on_ = false;
};

class MusicRecordingTest : public MachineTest {};

TEST_F(MusicRecordingTest, TheNoisesRecordedInProgramTime) {
  Machine& m = run().machine;
  const std::string path = tempPath("noise.wav");
  WavWriter wav;
  std::string error;
  ASSERT_TRUE(wav.open(path, &error)) << error;
  ToneLog log(wav);
  m.speaker.setListener(&log);
  // 20 times faster than real time, on the fast tick's own thread.
  m.clock.start(20.0, 0.0);
  m.fastTick.start(m.clock);
  prepareRun();
  run().musicPlayer.playMusic(kFirstNoise);
  run().musicPlayer.playMusic(kSecondNoise);
  while (run().musicPlayer.running()) std::this_thread::yield();
  const double end = m.clock.elapsed() + 0.1;
  m.fastTick.stop();
  m.speaker.setListener(nullptr);
  wav.close(end);

  const auto file = readWav(path, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_EQ(file->sampleRate, 48000);
  EXPECT_NEAR(static_cast<double>(file->samples.size()) / 48000, end, 1.0 / 48000 + 1e-9);
  ASSERT_GT(log.tones.size(), 100u);

  // 59 and 36 notes, about 5.98 s and 0.99 s, one after the other, unless
  // this machine held the script up for longer than the queue lasts.
  const Tone& first = log.tones.front();
  const Tone& last = log.tones.back();
  if (log.starts == 1) {
    EXPECT_EQ(log.tones.size(), 2u * (59 + 36));
    EXPECT_NEAR(last.start + last.seconds - first.start, (3485 + 576) * FastTick::kSeconds, 1e-6);
  }

  // The sound starts with the first tone and ends with the last one's
  // sounding part (the last tone is its gap), to within half a period.
  const auto edges = crossings(file->samples, 48000, 0, end);
  ASSERT_FALSE(edges.empty());
  EXPECT_NEAR(edges.front().time, first.start, 0.5 / Speaker::frequency(first.divisor) + 0.0005);
  EXPECT_NEAR(edges.back().time, last.start, 0.002);

  int measured = 0;
  for (const Tone& tone : log.tones) {
    const double from = tone.start + 0.001, to = tone.start + tone.seconds - 0.001;
    if (tone.divisor == Speaker::kSilentDivisor) {
      // A gap: the wave may finish its half period, then silence.
      const double silentFrom = from + 0.005;
      if (to > silentFrom) {
        EXPECT_TRUE(crossings(file->samples, 48000, silentFrom, to).empty()) << tone.start;
      }
      continue;
    }
    const double hz = Speaker::frequency(tone.divisor);
    if ((to - from) * hz < 4) continue;  // too few periods to measure
    EXPECT_NEAR(toneFrequency(file->samples, 48000, from, to), hz, hz * 0.01)
        << "tone at " << tone.start << " s";
    ++measured;
  }
  EXPECT_GT(measured, 80);
}

}  // namespace
}  // namespace zimbrook
