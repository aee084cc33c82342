#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keyboard.h"
#include "machine/machine.h"
#include "support/machine_fixture.h"
#include "runtime/run.h"

namespace zimbrook {
namespace {

using namespace std::string_literals;

struct KeyCase {
  const char* name;
  KeyStroke stroke;
  std::optional<std::string> expected;  // nothing: discarded
};

const std::vector<KeyCase> kKeyCases = {
    {"Letter", {'a', 0x1E}, "a"},
    {"ShiftLetter", {'A', 0x1E}, "A"},
    {"Enter", {13, 0x1C}, "\r"},
    {"Escape", {27, 0x01}, "\x1B"},
    {"Backspace", {8, 0x0E}, "\b"},
    {"CtrlC", {3, 0x2E}, "\x03"},
    {"HighCharacter", {0xE1, 0}, "\xE1"},
    {"AltNumpad224IsACharacter", {0xE0, 0}, "\xE0"},
    {"CtrlTwo", {0, 3}, "\0\x03"s},
    {"ShiftTab", {0, 15}, "\0\x0F"s},
    {"AltQ", {0, 16}, "\0\x10"s},
    {"AltP", {0, 25}, "\0\x19"s},
    {"AltA", {0, 30}, "\0\x1E"s},
    {"AltL", {0, 38}, "\0\x26"s},
    {"AltZ", {0, 44}, "\0\x2C"s},
    {"AltM", {0, 50}, "\0\x32"s},
    {"F1", {0, 59}, "\0\x3B"s},
    {"F10", {0, 68}, "\0\x44"s},
    {"Home", {0, 71}, "\0\x47"s},
    {"Up", {0, 72}, "\0\x48"s},
    {"GreyUpLikeKeypadUp", {0xE0, 72}, "\0\x48"s},
    {"GreyDel", {0xE0, 83}, "\0\x53"s},
    {"ShiftF1", {0, 84}, "\0\x54"s},
    {"AltF10", {0, 113}, "\0\x71"s},
    {"CtrlPrtSc", {0, 114}, "\0\x72"s},
    {"CtrlHome", {0, 119}, "\0\x77"s},
    {"AltOne", {0, 120}, "\0\x78"s},
    {"AltEquals", {0, 131}, "\0\x83"s},
    {"CtrlPgUp", {0, 132}, "\0\x84"s},
    {"F11", {0, 133}, "\0\x85"s},
    {"AltF12", {0, 140}, "\0\x8C"s},
    {"CtrlBreak", {0, 0}, std::nullopt},
    {"AltBackspace", {0, 14}, std::nullopt},
    {"AltEnter", {0, 28}, std::nullopt},
    {"AltSemicolon", {0, 39}, std::nullopt},
    {"AltEscape", {0, 1}, std::nullopt},
    {"AltTab", {0, 165}, std::nullopt},
    {"KeypadCentre", {0, 76}, std::nullopt},
    {"CtrlUp", {0, 141}, std::nullopt},
    {"AltUp", {0, 152}, std::nullopt},
    {"GreyCtrlDown", {0xE0, 145}, std::nullopt},
};

class KeyStrings : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyStrings, MapsKeystroke) {
  EXPECT_EQ(keyStringFor(GetParam().stroke), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyStrings, ::testing::ValuesIn(kKeyCases),
                         [](const auto& test) { return std::string(test.param.name); });

class KeyboardTest : public MachineTest {};

TEST_F(KeyboardTest, PollsOneKeyPerCallOldestFirstSkippingDiscarded) {
  EXPECT_EQ(pollKey(), "");
  for (KeyStroke k : {KeyStroke{'a', 0x1E}, KeyStroke{0, 39}, KeyStroke{'A', 0x1E},
                      KeyStroke{0, 0}, KeyStroke{0, 59}, KeyStroke{0, 72}})
    ASSERT_TRUE(run().machine.keys.push(k));
  EXPECT_EQ(pollKey(), "a");
  EXPECT_EQ(pollKey(), "A");
  EXPECT_EQ(pollKey(), "\0\x3B"s);
  EXPECT_EQ(pollKey(), "\0\x48"s);
  EXPECT_EQ(pollKey(), "");
}

TEST_F(KeyboardTest, OnlyDiscardedKeysGiveNothing) {
  run().machine.keys.push({0, 39});
  run().machine.keys.push({0, 0});
  EXPECT_EQ(pollKey(), "");
  EXPECT_TRUE(run().machine.keys.empty());
}

TEST_F(KeyboardTest, QueueHoldsFifteenKeysAndDropsTheRest) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(run().machine.keys.push({static_cast<uint8_t>('a' + i), 0}));
  EXPECT_FALSE(run().machine.keys.push({'z', 0}));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(pollKey(), std::string(1, static_cast<char>('a' + i)));
  EXPECT_EQ(pollKey(), "");
}

TEST_F(KeyboardTest, RedirectedInputGivesEveryByteThenEndsTheRun) {
  redirectInput("\0\xFF\r3"s, true);
  EXPECT_EQ(pollKey(), "\0"s);  // a zero byte is a one-byte key here
  EXPECT_EQ(pollKey(), "\xFF");
  EXPECT_EQ(pollKey(), "\r");
  EXPECT_EQ(pollKey(), "3");
  EXPECT_EQ(endsRun([] { pollKey(); }), 0);
}

TEST_F(KeyboardTest, OpenRedirectedInputWithNothingYetGivesEmpty) {
  redirectInput("", false);
  EXPECT_EQ(endsRun([] { EXPECT_EQ(pollKey(), ""); }), std::nullopt);
}

TEST(CompareStrings, OrdersBytesUnsignedAndPrefixesFirst) {
  struct Case {
    std::string a, b;
    int order;
  };
  const std::vector<Case> cases = {
      {"Y", "y", -1},   {"y", "Y", 1},    {"", "", 0},      {"abc", "abc", 0},
      {"ab", "abc", -1}, {"abc", "ab", 1}, {"\x80", "a", 1}, {"\0\x48"s, "H", -1},
      {"\0\x3B"s, "\0"s, 1}, {"3", "3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compareStrings(c.a, c.b), c.order) << c.a << "|" << c.b;
}

}  // namespace
}  // namespace zimbrook
