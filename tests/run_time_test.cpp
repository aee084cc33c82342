/*
 * Checks the runtime layer under the script: random numbers, clock values, number conversions,
 * error texts and the ways a run ends. The first tests call functions directly or use their own
 * RandomSource or ProgramClock. The termination tests share the fixture's run(): endsRun carries
 * out a step that must end the program and gives its exit code, while transcriptOf collects the
 * rows recorded meanwhile. Where input and output are redirected decides which path the ending
 * takes, so those tests set it before the step.
 */
#include "runtime/run_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/machine.h"
#include "runtime/clock.h"
#include "runtime/conversions.h"
#include "runtime/random_source.h"
#include "runtime/run.h"
#include "runtime/timer_event.h"
#include "support/machine_fixture.h"
#include "support/transcript.h"

namespace zimbrook {
namespace {

TEST(RandomSource, SequenceFromStartSeed) {
  RandomSource random;
  // Each value is the new seed over 2^24, so 0xB49EC3 gives about 0.70555. A 24-bit seed fits a
  // float exactly and the divisor is a power of two, which is why the comparison can be exact.
  const uint32_t seeds[] = {0xB49EC3, 0x888E7A, 0x945B55};
  for (uint32_t seed : seeds) {
    const float value = random.nextRandom();
    EXPECT_EQ(random.seed, seed);
    EXPECT_EQ(value, static_cast<float>(seed) / 16777216.0f);
  }
  EXPECT_NEAR(RandomSource{}.nextRandom(), 0.70555, 1e-5);
}

TEST(RandomSource, NeverOneAndZeroOnlyForSeedZero) {
  RandomSource random;
  // The seed whose successor is 0: solve s*a + c = 0 mod 2^24.
  random.seed = 0;
  // A seed has 2^24 possible values, so a generator that passes through all of them is back at 0
  // within this many steps.
  for (int i = 0; i < 1 << 24; ++i) {
    const uint32_t before = random.seed;
    const float value = random.nextRandom();
    ASSERT_LT(value, 1.0f);
    if (value == 0.0f) {
      EXPECT_EQ(random.seed, 0u) << before;
      return;
    }
  }
  FAIL() << "the generator never reached seed 0";
}

TEST(RandomSource, SeedFromClockValue) {
  RandomSource random;
  random.seed = 0x1234AB;
  // The two highest 16-bit words of the double are 40E6 and 1E10; their exclusive or, 5EF6,
  // replaces the upper 16 bits of the seed, and the low byte AB stays. As the old upper bits play
  // no part, seeding twice with one value gives the same seed.
  random.seedRandom(45296.5);  // bytes 00 00 00 00 10 1E E6 40
  EXPECT_EQ(random.seed, 0x5EF6ABu);
  random.seedRandom(45296.5);  // the same clock value again changes nothing
  EXPECT_EQ(random.seed, 0x5EF6ABu);
  // Values differing only in the three lowest significand bits of a single
  // seed alike.
  const float clock = 45296.5f;
  // A single has 23 fraction bits and the high half of a double holds only 20, so a step of the
  // lowest bit lands in the low half, which does not reach the seed.
  const float neighbour = std::nextafter(clock, 1e9f);
  RandomSource a, b;
  a.seedRandom(clock);
  b.seedRandom(neighbour);
  EXPECT_EQ(a.seed, b.seed);
}

TEST(Clock, SecondsFromTimeOfDay) {
  struct Case {
    TimeOfDay time;
    float seconds;
    Extended whole;
  };
  // The expected seconds are rounded to single precision. Above 65536 neighbouring values are
  // 1/128 apart, so 86399.99 becomes 86399 + 127/128 = 86399.9921875, and a hundredth becomes
  // 1/128.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0}, 0.0f, 0},
      {{12, 34, 56, 50}, 45296.5f, 45296},
      {{12, 0, 0, 95}, 43200.95f, 43200},
      {{23, 59, 59, 99}, 86399.9921875f, 86399},
      {{18, 12, 16, 1}, 65536.0078125f, 65536},
  };
  for (const Case& c : cases) {
    const float value = clockSecondsFrom(c.time);
    EXPECT_EQ(value, c.seconds) << c.time.hour << ":" << c.time.minute;
    EXPECT_EQ(floorValue(value), c.whole);
  }
}

TEST(Clock, TimeOfDayAdvancesWithTheTick) {
  ProgramClock clock;
  clock.startManual(3600.0);
  // Time of day moves in whole ticks: 0.99 of a tick shows no change, and the further 0.02 crosses
  // the first one.
  clock.advance(kTickSeconds * 0.99);
  EXPECT_EQ(clock.timeOfDay().hundredths, 0);
  clock.advance(kTickSeconds * 0.02);
  EXPECT_EQ(clock.timeOfDay().hundredths, 5);  // one tick: 54.9 ms
  ProgramClock late;
  // One tick from here is past midnight, so the hour and second must start again at 0 instead of
  // reaching 24:00.
  late.startManual(86399.99);
  late.advance(kTickSeconds * 1.01);
  const TimeOfDay wrapped = late.timeOfDay();
  EXPECT_EQ(wrapped.hour, 0);
  EXPECT_EQ(wrapped.second, 0);
}

TEST(Conversions, RoundToIntegerTiesToEven) {
  const std::vector<std::pair<Extended, int32_t>> cases = {
      {0.5L, 0},
      {1.5L, 2},
      {2.5L, 2},
      {3.5L, 4},
      {-0.5L, 0},
      {-1.5L, -2},
      {0.49L, 0},
      {0.51L, 1},
      {639.5L, 640},
      {638.5L, 638},
      {2147483647.0L, 2147483647},
  };
  for (const auto& [x, expected] : cases)
    EXPECT_EQ(roundToInteger<int32_t>(x), expected) << static_cast<double>(x);
  EXPECT_EQ(roundToInteger<int16_t>(32767.4L), 32767);
  // The tie goes to the even 32768, one above the largest int16_t, so the result is the lowest
  // value; 32767.4 rounds down and still fits.
  EXPECT_EQ(roundToInteger<int16_t>(32767.5L), INT16_MIN);  // out of range
  EXPECT_EQ(roundToInteger<int32_t>(1e12L), INT32_MIN);
}

TEST(Conversions, MilliFromSecond) {
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {0, 0},    {499, 0},  {500, 0},  {501, 1},    {1499, 1},
      {1500, 2}, {2500, 2}, {3500, 4}, {52345, 52}, {2147483647, 2147484}};
  // The division is done in extended precision and rounded once. Integer division would cut 1500
  // to 1, where the tie rule gives 2.
  for (const auto& [second, milli] : cases)
    EXPECT_EQ(roundToInteger<int32_t>(static_cast<Extended>(second) / 1000), milli) << second;
}

TEST(Conversions, FloorAndWrap) {
  EXPECT_EQ(floorValue(12.99L), 12.0L);
  // Floor goes towards minus infinity, so -0.5 gives -1 and not the 0 that cutting off the
  // fraction would give.
  EXPECT_EQ(floorValue(-0.5L), -1.0L);
  EXPECT_EQ(wrapAdd(2147483647, 1), -2147483647 - 1);
  EXPECT_EQ(wrapMultiply(52, 20), 1040);
  // The product is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(wrapMultiply(65536, 65536), 0);
}

TEST(ErrorReport, Messages) {
  // Numbers without a text of their own, such as 1, 8, 60 and 254, share the fallback that 255
  // gives.
  const std::vector<std::pair<int, std::string>> cases = {
      {2, "Syntax error"},
      {3, "RETURN without GOSUB"},
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {62, "Input past end of file"},
      {69, "Communication-buffer overflow"},
      {75, "Path/File access error"},
      {255, "Unprintable error"},
      {1, "Unprintable error"},
      {8, "Unprintable error"},
      {60, "Unprintable error"},
      {254, "Unprintable error"},
  };
  for (const auto& [number, message] : cases) EXPECT_EQ(runtimeErrorMessage(number), message);
  EXPECT_EQ(fatalErrorMessage(FatalError::OutOfStackSpace), "Out of stack space");
  EXPECT_EQ(fatalErrorMessage(FatalError::StringSpaceCorrupt), "String space corrupt");
}

TEST(ErrorReport, LineFormat) {
  // The location is taken where current() is written, so the second call further down reports
  // another address for the same message.
  const std::string line = errorReportLine("Illegal function call", SourceLocation::current());
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex("Illegal function call in module ZIMBROOK at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << line;
  // Different steps report different positions.
  EXPECT_NE(line, errorReportLine("Illegal function call", SourceLocation::current()));
}

class TerminationTest : public MachineTest {
 protected:
  // Runs the body with the recorder open and returns the rows it wrote, without their time stamps.
  std::vector<std::string> transcriptOf(const std::function<void()>& body) {
    const std::string path = tempPath("transcript.txt");
    std::string error;
    recorder_.setClock(&run().machine.clock);
    EXPECT_TRUE(recorder_.openTranscript(path, &error)) << error;
    body();
    // Must come before the file is read: rows still on the screen get into the transcript only at
    // the end.
    recorder_.close();
    const std::vector<std::string> rows = textsOf(readTranscript(path));
    std::remove(path.c_str());
    return rows;
  }
};

TEST_F(TerminationTest, NormalEndGivesBlankTextDisplayBackWithCursorHome) {
  enterGraphicsMode();
  run().textScreen.printString("Hello.", PrintEnding::NewLine);
  EXPECT_EQ(endsRun([] { endProgram(); }), 0);
  VideoMemory& video = run().machine.video;
  EXPECT_EQ(video.mode(), VideoMode::Text80x25);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) ASSERT_EQ(video.cellChar(r, c), ' ');
  const VideoMemory::Cursor cursor = video.cursor();
  EXPECT_TRUE(cursor.shown);
  EXPECT_EQ(cursor.row, 0);
  EXPECT_EQ(cursor.column, 0);
  // The tick must no longer call into the run once it has ended.
  EXPECT_EQ(run().machine.tick.hook(), nullptr);
}

TEST_F(TerminationTest, ReportOnScreenWaitsForAFreshKey) {
  // The console as both input and output: the report goes on the screen
  // and the end waits for a key pressed after the pause.
  run().machine.outputRedirected = false;
  enterGraphicsMode();
  run().machine.keys.push({'k', 0});  // typed ahead: thrown away
  std::atomic<bool> done{false};
  // Keys that arrive before the pause is over are thrown away, so a single key could be lost and
  // leave the end waiting for good. Typing one every 5 ms makes sure that a fresh one follows.
  std::thread typist([&] {
    while (!done) {
      run().machine.keys.push({'q', 0});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto rows =
      transcriptOf([&] { EXPECT_EQ(endsRun([] { run().graphicsScreen.setColour(16); }), 5); });
  done = true;
  typist.join();
  // Row 1 left empty, the report on row 2, row 3 empty, the prompt on row 4.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(rows[1].starts_with("Illegal function call in module ZIMBROOK at address "))
      << rows[1];
  EXPECT_EQ(rows[2], "");
  EXPECT_EQ(rows[3], "Hit any key to return to system");
}

TEST_F(TerminationTest, RedirectedOutputTakesTheReportAndSkipsTheWait) {
  ::testing::internal::CaptureStdout();
  // The report goes to standard output, starting on a new line. In the transcript its rows come
  // first, because the prompt row is still on the screen and is added only when the recorder
  // closes.
  const auto rows = transcriptOf([&] {
    run().textScreen.printString("Type here: Launch", PrintEnding::Stay);
    EXPECT_EQ(endsRun([] { raiseRuntimeError(62); }), 62);
  });
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(
      std::regex_match(out, std::regex("\nInput past end of file in module ZIMBROOK at address "
                                       "[0-9A-F]{4}:[0-9A-F]{4}\n")))
      << out;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "");
  EXPECT_TRUE(rows[1].starts_with("Input past end of file"));
  EXPECT_EQ(rows[2], "Type here: Launch");  // the row still on the screen, at the end
}

TEST_F(TerminationTest, BreakWritesRightBehindTheTypedText) {
  run().machine.outputRedirected = false;
  redirectInput("", true);  // input not the console: no key wait
  const auto rows = transcriptOf([&] {
    run().textScreen.printString("Type here: Launch", PrintEnding::Stay);
    // A key left waiting must be gone after the break, which the check on the empty queue below
    // confirms.
    run().machine.keys.push({'a', 0});
    EXPECT_EQ(endsRun([] { breakProgram(); }), 0xFFFF);
    EXPECT_TRUE(run().machine.keys.empty());
  });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "Type here: Launch*Break*");
}

TEST_F(TerminationTest, QuitRequestEndsAtTheNextPoll) {
  // The request alone does not end anything; the run stops, with exit code 0, when pollEvents next
  // looks at it.
  run().machine.requestQuit();
  EXPECT_EQ(endsRun([] { pollEvents(); }), 0);
}

}  // namespace
}  // namespace zimbrook
