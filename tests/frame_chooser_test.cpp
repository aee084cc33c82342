#include "capture/frame_chooser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zimbrook {
namespace {

// Ten frames a second, so a frame is a tenth and its middle at .x5.
constexpr int kRate = 10;

// The screens each frame shows, one letter a frame.
std::string framesOf(FrameChooser<char>& chooser) {
  std::string frames;
  for (const auto& change : chooser.takeChanges()) {
    frames.resize(static_cast<size_t>(change.frame), frames.empty() ? '?' : frames.back());
    frames += change.screen;
  }
  frames.resize(static_cast<size_t>(chooser.decided()), frames.empty() ? '?' : frames.back());
  return frames;
}

struct ChoiceCase {
  const char* name;
  std::vector<std::pair<char, double>> shown;  // each screen and when it came
  std::string frames;                          // a second of video
};

class FrameChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FrameChoice, EachFrameShowsTheScreenAtItsMiddleOrAFlashThatBeganInIt) {
  FrameChooser<char> chooser(kRate);
  for (const auto& [screen, time] : GetParam().shown) chooser.show(screen, time);
  chooser.finish(1.0, 10);
  EXPECT_EQ(framesOf(chooser), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameChoice,
    ::testing::Values(
        ChoiceCase{"HoldsKeepTheirTime", {{'A', 0}, {'B', 0.5}}, "AAAAABBBBB"},
        // A change before a frame's middle shows in that frame, one after
        // it in the next: the picture is never more than half a frame off.
        ChoiceCase{"ChangeBeforeTheMiddle", {{'A', 0}, {'B', 0.44}}, "AAAABBBBBB"},
        ChoiceCase{"ChangeAfterTheMiddle", {{'A', 0}, {'B', 0.46}}, "AAAAABBBBB"},
        ChoiceCase{"FlashInsideAFrame", {{'A', 0}, {'B', 0.31}, {'A', 0.34}}, "AAABAAAAAA"},
        ChoiceCase{"FlashAcrossTwoFrames", {{'A', 0}, {'B', 0.37}, {'A', 0.43}}, "AAABAAAAAA"},
        ChoiceCase{"TheLongerOfTwoFlashes",
                   {{'A', 0}, {'B', 0.30}, {'C', 0.31}, {'A', 0.34}},
                   "AAACAAAAAA"},
        ChoiceCase{"AFlashAtTheStart", {{'B', 0}, {'A', 0.02}}, "BAAAAAAAAA"},
        // A flash in every frame, as the background's: each shows.
        ChoiceCase{"FlashAfterFlash",
                   {{'A', 0}, {'B', 0.52}, {'C', 0.56}, {'D', 0.62}, {'E', 0.66}, {'A', 0.72}},
                   "AAAAACEAAA"},
        ChoiceCase{"SameTimeTakesThePlace", {{'A', 0}, {'B', 0.5}, {'C', 0.5}}, "AAAAACCCCC"},
        ChoiceCase{"TheLastScreenHoldsToTheEnd", {{'A', 0}, {'B', 0.97}}, "AAAAAAAAAB"}),
    [](const auto& test) { return std::string(test.param.name); });

// A frame is decided only when no later screen can change it: once the
// next frame's middle has passed, whatever comes after.
TEST(FrameChooserTest, AFrameIsDecidedOnceTheNextFramesMiddleHasPassed) {
  FrameChooser<char> chooser(kRate);
  chooser.show('A', 0);
  chooser.passTo(0.149);
  EXPECT_EQ(chooser.decided(), 0);
  chooser.show('B', 0.1);  // a flash may still begin in frame 1
  chooser.passTo(0.15);
  EXPECT_EQ(chooser.decided(), 1);
  chooser.passTo(2.0);
  EXPECT_EQ(chooser.decided(), 19) << "frame 19 waits for the middle of frame 20";
  EXPECT_EQ(framesOf(chooser), std::string(1, 'A') + std::string(18, 'B'));
}

// A screen that stands for minutes is one change, not a frame each.
TEST(FrameChooserTest, ALongHoldIsOneChange) {
  FrameChooser<char> chooser(kRate);
  chooser.show('A', 0);
  chooser.show('B', 600);
  chooser.finish(601, 6010);
  const auto changes = chooser.takeChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].frame, 6000);
  EXPECT_TRUE(chooser.holds('B'));
  EXPECT_FALSE(chooser.holds('A'));
}

}  // namespace
}  // namespace zimbrook
