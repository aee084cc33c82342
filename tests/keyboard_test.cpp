/*
 * Checks how keystrokes become the strings a program reads, how keys are taken one at a time, and
 * how strings compare. The table at the start calls keyStringFor alone; the fixture tests fill
 * run().machine.keys or call redirectInput, then take keys out through pollKey or takeLineKey.
 * Taking a key changes the source it came from, so the expectations stand in the order in which
 * the keys must come. Where keys are counted, a recording hooked into the machine is told of them
 * as they are taken.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/scan_codes.h"
#include "runtime/run.h"
#include "support/machine_fixture.h"

namespace zimbrook {
namespace {

using namespace std::string_literals;

struct KeyCase {
  const char* name;
  KeyStroke stroke;
  std::optional<std::string> expected;  // nothing: discarded
};

// A nonzero character gives a one-byte string. Character 0, or 0xE0 with a nonzero scan code,
// gives a zero byte and a second byte, or nothing; so both Up keys give "\0\x48", while 0xE0 with
// scan code 0 is a plain character. The s suffix keeps the zero byte: without it "\0\x03" would
// turn into an empty string.
const std::vector<KeyCase> kKeyCases = {
    {"Letter", {'a', kScanA}, "a"},
    {"ShiftLetter", {'A', kScanA}, "A"},
    {"Enter", {13, kScanEnter}, "\r"},
    {"Escape", {27, kScanEscape}, "\x1B"},
    {"Backspace", {8, kScanBackspace}, "\b"},
    {"CtrlC", {3, kScanC}, "\x03"},
    {"HighCharacter", {0xE1, 0}, "\xE1"},
    {"AltNumpad224IsACharacter", {0xE0, 0}, "\xE0"},
    {"CtrlTwo", {0, kScanCtrl2}, "\0\x03"s},
    {"ShiftTab", {0, kScanShiftTab}, "\0\x0F"s},
    {"AltQ", {0, kScanQ}, "\0\x10"s},
    {"AltP", {0, kScanP}, "\0\x19"s},
    {"AltA", {0, kScanA}, "\0\x1E"s},
    {"AltL", {0, kScanL}, "\0\x26"s},
    {"AltZ", {0, kScanZ}, "\0\x2C"s},
    {"AltM", {0, kScanM}, "\0\x32"s},
    {"F1", {0, kScanF1}, "\0\x3B"s},
    {"F10", {0, kScanF10}, "\0\x44"s},
    {"Home", {0, kScanHome}, "\0\x47"s},
    {"Up", {0, kScanUp}, "\0\x48"s},
    {"GreyUpLikeKeypadUp", {0xE0, kScanUp}, "\0\x48"s},
    {"GreyDel", {0xE0, kScanDel}, "\0\x53"s},
    {"ShiftF1", {0, kScanShiftF1}, "\0\x54"s},
    {"AltF10", {0, kScanAltF10}, "\0\x71"s},
    {"CtrlPrtSc", {0, kScanCtrlPrtSc}, "\0\x72"s},
    {"CtrlHome", {0, kScanCtrlHome}, "\0\x77"s},
    {"AltOne", {0, kScanAlt1}, "\0\x78"s},
    {"AltEquals", {0, kScanAltEquals}, "\0\x83"s},
    {"CtrlPgUp", {0, kScanCtrlPgUp}, "\0\x84"s},
    {"F11", {0, kScanF11}, "\0\x85"s},
    {"AltF12", {0, kScanAltF12}, "\0\x8C"s},
    {"CtrlBreak", {0, 0}, std::nullopt},
    {"AltBackspace", {0, kScanBackspace}, std::nullopt},
    {"AltEnter", {0, kScanEnter}, std::nullopt},
    {"AltSemicolon", {0, kScanSemicolon}, std::nullopt},
    {"AltEscape", {0, kScanEscape}, std::nullopt},
    {"AltTab", {0, 165}, std::nullopt},
    {"KeypadCentre", {0, kScanKeypadCentre}, std::nullopt},
    {"CtrlUp", {0, 141}, std::nullopt},
    {"AltUp", {0, 152}, std::nullopt},
    {"GreyCtrlDown", {0xE0, 145}, std::nullopt},
};

class KeyStrings : public ::testing::TestWithParam<KeyCase> {};

// The optionals are compared whole, so a discarded stroke must give nothing; an empty string would
// fail.
TEST_P(KeyStrings, MapsKeystroke) {
  EXPECT_EQ(keyStringFor(GetParam().stroke), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyStrings, ::testing::ValuesIn(kKeyCases),
                         [](const auto& test) { return std::string(test.param.name); });

class KeyboardTest : public MachineTest {};

TEST_F(KeyboardTest, PollsOneKeyPerCallOldestFirstSkippingDiscarded) {
  EXPECT_EQ(pollKey(), "");
  // Six strokes go in and four strings come out: the second call passes over Alt+semicolon to
  // reach "A", and the third passes over {0, 0} to reach F1.
  for (KeyStroke k : {KeyStroke{'a', kScanA}, KeyStroke{0, kScanSemicolon}, KeyStroke{'A', kScanA},
                      KeyStroke{0, 0}, KeyStroke{0, kScanF1}, KeyStroke{0, kScanUp}})
    ASSERT_TRUE(run().machine.keys.push(k));
  EXPECT_EQ(pollKey(), "a");
  EXPECT_EQ(pollKey(), "A");
  EXPECT_EQ(pollKey(), "\0\x3B"s);
  EXPECT_EQ(pollKey(), "\0\x48"s);
  EXPECT_EQ(pollKey(), "");
}

TEST_F(KeyboardTest, OnlyDiscardedKeysGiveNothing) {
  run().machine.keys.push({0, kScanSemicolon});
  run().machine.keys.push({0, 0});
  // One call uses up both discarded strokes before it reports that there is no key, so the queue
  // is empty afterwards.
  EXPECT_EQ(pollKey(), "");
  EXPECT_TRUE(run().machine.keys.empty());
}

TEST_F(KeyboardTest, QueueHoldsFifteenKeysAndDropsTheRest) {
  for (int i = 0; i < 15; ++i)
    EXPECT_TRUE(run().machine.keys.push({static_cast<uint8_t>('a' + i), 0}));
  // The sixteenth stroke is refused and the fifteen already waiting, 'a' to 'o', stay as they
  // were, so 'z' never comes out below.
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
  // With true the input ends after its bytes, and asking for one more key ends the run with code 0
  // instead of giving an empty string.
  EXPECT_EQ(endsRun([] { pollKey(); }), 0);
}

TEST_F(KeyboardTest, OpenRedirectedInputWithNothingYetGivesEmpty) {
  redirectInput("", false);
  // No value from endsRun means that the call came back and the run goes on.
  EXPECT_EQ(endsRun([] { EXPECT_EQ(pollKey(), ""); }), std::nullopt);
}

// Counts the keys the recording is told of.
struct KeysTaken final : RunRecording {
  int count = 0;
  void keyTaken(const VideoMemory&) override { ++count; }
};

struct LineKeyCase {
  const char* name;
  std::string input;
  std::vector<std::string> keys;  // each line end comes as a carriage return
};

void PrintTo(const LineKeyCase& c, std::ostream* os) { *os << c.name; }

// The fixture is a test class already, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second testing::Test base.
class LineKeys : public KeyboardTest, public ::testing::WithParamInterface<LineKeyCase> {};

TEST_P(LineKeys, RedirectedLineEndsFoldedOnceEach) {
  KeysTaken taken;
  run().machine.recording = &taken;
  redirectInput(GetParam().input, true);
  std::vector<std::string> keys;
  // Anything but a key stops the loop. The check after it asks once more, so the end of the input
  // has to be reported again on a repeated call.
  for (TakenKey k = takeLineKey(); k.kind == TakenKey::Kind::Key; k = takeLineKey())
    keys.push_back(k.key);
  EXPECT_EQ(keys, GetParam().keys);
  EXPECT_EQ(taken.count, static_cast<int>(keys.size()));  // a swallowed LF is no key taken
  EXPECT_EQ(takeLineKey().kind, TakenKey::Kind::InputEnded);
}

// Only a line feed straight after a carriage return is swallowed, and only one: "\r\n\n" gives two
// keys, and so does "\n\r", where the line feed comes first.
INSTANTIATE_TEST_SUITE_P(Keyboard, LineKeys,
                         ::testing::Values(LineKeyCase{"CarriageReturn", "a\rb", {"a", "\r", "b"}},
                                           LineKeyCase{"LineFeed", "a\nb", {"a", "\r", "b"}},
                                           LineKeyCase{"CrLf", "a\r\nb", {"a", "\r", "b"}},
                                           LineKeyCase{"LfCr", "\n\r", {"\r", "\r"}},
                                           LineKeyCase{"TwoCarriageReturns", "\r\r", {"\r", "\r"}},
                                           LineKeyCase{"TwoLineFeeds", "\n\n", {"\r", "\r"}},
                                           LineKeyCase{"CrLfThenLf", "\r\n\n", {"\r", "\r"}},
                                           LineKeyCase{"CrLfTwice", "\r\n\r\n", {"\r", "\r"}},
                                           LineKeyCase{
                                               "ZeroByteIsACharacter", "\0\n"s, {"\0"s, "\r"}}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(KeyboardTest, LineKeysFromTheQueueAreNotFolded) {
  KeysTaken taken;
  run().machine.recording = &taken;
  for (KeyStroke k : {KeyStroke{10, kScanEnter}, KeyStroke{0, kScanHome}, KeyStroke{0, 0}})
    ASSERT_TRUE(run().machine.keys.push(k));
  EXPECT_EQ(takeLineKey().key, "\n");  // Ctrl+Enter
  EXPECT_EQ(takeLineKey().key, "\0\x47"s);
  // The stroke {0, 0}, which pollKey discards, is a break to takeLineKey and counts as a key
  // taken.
  EXPECT_EQ(takeLineKey().kind, TakenKey::Kind::Break);
  EXPECT_EQ(takeLineKey().kind, TakenKey::Kind::None);
  EXPECT_EQ(taken.count, 3);
}

TEST_F(KeyboardTest, BreakThatFoundTheQueueFullStillBreaksALine) {
  KeysTaken taken;
  run().machine.recording = &taken;
  for (size_t i = 0; i < KeyBuffer::kCapacity; ++i) ASSERT_TRUE(run().machine.keys.push({'a', 0}));
  // The push fails, yet the break is remembered outside the full queue. It comes after the keys
  // that were waiting, once only, and the recording is not told of it.
  ASSERT_FALSE(run().machine.keys.push({0, 0}));
  for (size_t i = 0; i < KeyBuffer::kCapacity; ++i) EXPECT_EQ(takeLineKey().key, "a");
  EXPECT_EQ(takeLineKey().kind, TakenKey::Kind::Break);
  EXPECT_EQ(taken.count, static_cast<int>(KeyBuffer::kCapacity));  // no key behind that break
  EXPECT_EQ(takeLineKey().kind, TakenKey::Kind::None);
}

TEST(CompareStrings, OrdersBytesUnsignedAndPrefixesFirst) {
  struct Case {
    std::string a, b;
    int order;
  };
  // "\x80" sorts behind "a" because 128 is above 97; compared as signed characters it would come
  // first. A zero byte sorts before "H", and "\0" before the longer "\0\x3B".
  const std::vector<Case> cases = {
      {"Y", "y", -1},        {"y", "Y", 1},    {"", "", 0},      {"abc", "abc", 0},
      {"ab", "abc", -1},     {"abc", "ab", 1}, {"\x80", "a", 1}, {"\0\x48"s, "H", -1},
      {"\0\x3B"s, "\0"s, 1}, {"3", "3", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(compareStrings(c.a, c.b), c.order) << c.a << "|" << c.b;
}

}  // namespace
}  // namespace zimbrook
