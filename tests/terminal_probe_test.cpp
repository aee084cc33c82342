/*
 * Checks how terminal answers are told apart from typed keys, how a graphics mode is picked from
 * them, and how long the probe waits for them. Raw bytes go through TerminalReplies in pieces of
 * several sizes, and both outputs, the report and the leftover keys, are compared with a table. A
 * second table hands ready-made reports to chooseGraphics, so the choice is tested apart from the
 * parsing. The last tests run probeTerminal over two pipes, with the answer written before the
 * clock starts, so the time measured is the probe's own.
 */
#include "host/terminal/terminal_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace zimbrook {

// GoogleTest finds PrintTo by argument-dependent lookup, so this overload stays outside the
// unnamed namespace below.
void PrintTo(const TerminalReport& r, std::ostream* os) {
  *os << "{answered " << r.answered << ", attributes " << r.deviceAttributes << ", sixel "
      << r.sixel << ", kitty " << r.kitty << ", cell " << r.cellWidth << "x" << r.cellHeight
      << ", registers " << r.colourRegisters << "}";
}

namespace {

// GoogleTest appends this name to the test's name, so each name in a table must be unique and hold
// only letters and digits.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

struct ReplyCase {
  const char* name;
  std::string bytes;
  // Fields left out of a table entry must keep their defaults. The cell reply gives the height
  // first: \033[6;19;10t is a cell 10 wide and 19 high. Sixel is a 4 after the first attribute, so
  // \033[?62;4c has it and \033[?4;2c does not. In the Mlterm case the later \033[?1;3;0S must not
  // undo the 1024 registers already read.
  TerminalReport report;
  // The bytes left once the replies are cut out, in the order typed: x, \033[A, y and \r stay
  // although a cell reply stood between the arrow key and the y.
  std::string keys;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
// What real terminals answered the queries (xterm -ti vt340, mlterm,
// kitty, tmux), and keys typed among the answers.
const std::vector<ReplyCase> kReplyCases = {
    {"XtermVt340",
     "\033[?1;0;1024S\033[?2;0;480;312S\033[?63;1;2;4;6;9;15;16;22;28c",
     {.answered = true, .deviceAttributes = true, .sixel = true, .colourRegisters = 1024}, ""},
    {"Mlterm",
     "\033[6;19;10t\033[4;456;800t\033[?1;0;1024S\033[?1;3;0S\033[?63;1;2;3;4;6;7;15;18;22;29c",
     {.answered = true, .deviceAttributes = true, .sixel = true, .cellWidth = 10,
      .cellHeight = 19, .colourRegisters = 1024}, ""},
    {"Kitty", "\033_Gi=31;OK\033\\\033[6;18;9t\033[?62;c",
     {.answered = true, .deviceAttributes = true, .kitty = true, .cellWidth = 9,
      .cellHeight = 18}, ""},
    {"Tmux", "\033[?1;2c", {.answered = true, .deviceAttributes = true}, ""},
    {"FourOnlyAsAnAttribute", "\033[?4;2c", {.answered = true, .deviceAttributes = true}, ""},
    {"KittyRefused", "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62c",
     {.answered = true, .deviceAttributes = true}, ""},
    {"KeysAroundTheReplies", "x\033[A\033[6;20;10ty\033[?62;4c\r",
     {.answered = true, .deviceAttributes = true, .sixel = true, .cellWidth = 10,
      .cellHeight = 20}, "x\033[Ay\r"},
    {"EscapeTypedAtTheEnd", "\033[?62;4c\033",
     {.answered = true, .deviceAttributes = true, .sixel = true}, "\033"},
    {"NothingButKeys", "hello\033OP", {}, "hello\033OP"},
    {"AltUnderscoreIsAKey", "\033_a", {}, "\033_a"},
};
// clang-format on

class TerminalRepliesTest : public ::testing::TestWithParam<ReplyCase> {};

// Every split of the bytes gives the same report and keys.
TEST_P(TerminalRepliesTest, TellsTheRepliesFromTheKeysHoweverTheyCome) {
  const ReplyCase& c = GetParam();
  // The whole input at once, then byte by byte, then in threes, which cuts the seven bytes of
  // \033[?1;2c into 3, 3 and 1, so a reply has to survive being split inside its parameters.
  for (size_t piece : {c.bytes.size(), size_t{1}, size_t{3}}) {
    TerminalReplies replies;
    for (size_t at = 0; at < c.bytes.size(); at += piece)
      replies.feed(std::string_view(c.bytes).substr(at, piece));
    // Says that no more bytes come. Until then a trailing \033 or \033_a could still be the start
    // of a reply; afterwards it has to count as keys.
    replies.finish();
    EXPECT_EQ(replies.report(), c.report) << "in pieces of " << piece;
    EXPECT_EQ(replies.keys(), c.keys) << "in pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalRepliesTest, ::testing::ValuesIn(kReplyCases),
                         caseName<ReplyCase>);

TEST(TerminalRepliesTest, IsCompleteOnceTheDeviceAttributesCome) {
  TerminalReplies replies;
  // Two whole replies and the start of a third: complete() must wait for the c that ends the
  // attributes, whatever came before.
  replies.feed("\033_Gi=31;OK\033\\\033[6;18;9t\033[?6");
  EXPECT_FALSE(replies.complete());
  replies.feed("2;c");
  EXPECT_TRUE(replies.complete());
}

struct ChoiceCase {
  const char* name;
  GraphicsChoice choice;
  TerminalReport report;
  bool multiplexer;
  // Empty when the choice is refused. Automatic never is in this table: it falls back to Cells.
  std::optional<TerminalGraphics> graphics;
  const char* error;  // a part of the refusal
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

// The register count is left at its default, and the cases still expect Sixel: a count that was
// not reported is no ground for refusal, unlike the 8 of kSixelFewColours.
constexpr TerminalReport kSixel{
    .answered = true, .deviceAttributes = true, .sixel = true, .cellWidth = 10, .cellHeight = 20};
constexpr TerminalReport kKitty{
    .answered = true, .deviceAttributes = true, .kitty = true, .cellWidth = 9, .cellHeight = 18};
constexpr TerminalReport kBoth{.answered = true,
                               .deviceAttributes = true,
                               .sixel = true,
                               .kitty = true,
                               .cellWidth = 9,
                               .cellHeight = 18};
// Without a cell size Automatic settles for Cells, while asking for Sixel outright is refused.
constexpr TerminalReport kSixelNoSize{.answered = true, .deviceAttributes = true, .sixel = true};
constexpr TerminalReport kSixelFewColours{.answered = true,
                                          .deviceAttributes = true,
                                          .sixel = true,
                                          .cellWidth = 10,
                                          .cellHeight = 20,
                                          .colourRegisters = 8};
constexpr TerminalReport kTextOnly{.answered = true, .deviceAttributes = true};
constexpr TerminalReport kSilent{};

using G = GraphicsChoice;
using T = TerminalGraphics;
// clang-format off
const std::vector<ChoiceCase> kChoiceCases = {
    {"AutoTakesKittyFirst", G::Automatic, kBoth, false, T::Kitty, ""},
    {"AutoTakesSixel", G::Automatic, kSixel, false, T::Sixel, ""},
    {"AutoWithoutImagesIsCells", G::Automatic, kTextOnly, false, T::Cells, ""},
    {"AutoWithNoAnswerIsCells", G::Automatic, kSilent, false, T::Cells, ""},
    {"AutoWithoutTheCellSizeIsCells", G::Automatic, kSixelNoSize, false, T::Cells, ""},
    {"AutoWithTooFewColoursIsCells", G::Automatic, kSixelFewColours, false, T::Cells, ""},
    // A kitty reply inside tmux came through it from outside; its sixel
    // answer is tmux's own.
    {"AutoInAMultiplexerLeavesKitty", G::Automatic, kKitty, true, T::Cells, ""},
    {"AutoInAMultiplexerThatSaysSixel", G::Automatic, kBoth, true, T::Sixel, ""},
    {"CellsAlways", G::Cells, kBoth, false, T::Cells, ""},
    {"SixelAsked", G::Sixel, kBoth, false, T::Sixel, ""},
    {"KittyAsked", G::Kitty, kBoth, false, T::Kitty, ""},
    {"SixelRefused", G::Sixel, kKitty, false, std::nullopt, "hold no 4"},
    {"KittyRefused", G::Kitty, kSixel, false, std::nullopt, "did not answer the kitty"},
    {"NoAnswer", G::Sixel, kSilent, false, std::nullopt, "answered none"},
    {"NoCellSize", G::Sixel, kSixelNoSize, false, std::nullopt, "size of its character cells"},
    {"TooFewColours", G::Sixel, kSixelFewColours, false, std::nullopt, "only 8 sixel colour"},
};
// clang-format on

class GraphicsChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(GraphicsChoiceTest, TakesTheBestAnsweredOrRefusesWhatWasAsked) {
  const ChoiceCase& c = GetParam();
  std::string error;
  EXPECT_EQ(chooseGraphics(c.choice, c.report, c.multiplexer, &error), c.graphics);
  // Tests whether a mode was chosen, not which one, so Cells counts as a success too.
  if (c.graphics) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // Whatever the reason, a refusal must also name the option that works on any terminal.
    EXPECT_NE(error.find("--terminal-graphics=cells"), std::string::npos) << error;
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, GraphicsChoiceTest, ::testing::ValuesIn(kChoiceCases),
                         caseName<ChoiceCase>);

TEST(InsideMultiplexerTest, KnowsTmuxAndScreenByTheirVariablesOrTerm) {
  EXPECT_TRUE(insideMultiplexer("/tmp/tmux-0/default,1,0", nullptr, "xterm"));
  EXPECT_TRUE(insideMultiplexer(nullptr, "123.pts-0.host", "xterm"));
  EXPECT_TRUE(insideMultiplexer(nullptr, nullptr, "screen.xterm-256color"));
  EXPECT_TRUE(insideMultiplexer(nullptr, nullptr, "tmux-256color"));
  // A variable that is set but empty counts as not set.
  EXPECT_FALSE(insideMultiplexer("", "", "xterm-kitty"));
  EXPECT_FALSE(insideMultiplexer(nullptr, nullptr, nullptr));
}

// The probe over a pipe that holds the terminal's answer already, or none.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test keeps the write end open, so a silent terminal looks like silence to the probe and
    // not like the end of input.
    ASSERT_EQ(::pipe2(replies_, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(queries_, O_CLOEXEC), 0);
  }
  void TearDown() override {
    for (int fd : {replies_[0], replies_[1], queries_[0], queries_[1]}) ::close(fd);
  }

  // Probes with `answer` waiting, and returns the seconds it took.
  double probe(const std::string& answer, TerminalReport& report, std::string& keys) {
    // Nobody reads yet, so the answer must fit in the pipe's buffer or this write would block.
    EXPECT_EQ(::write(replies_[1], answer.data(), answer.size()),
              static_cast<ssize_t>(answer.size()));
    const auto start = std::chrono::steady_clock::now();
    report = probeTerminal(replies_[0], queries_[1], keys);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::string queriesSent() {
    // The 16 spare bytes let anything sent beyond the expected queries show up as a mismatch
    // instead of being cut off.
    std::string sent(kTerminalQueries.size() + 16, '\0');
    const ssize_t n = ::read(queries_[0], sent.data(), sent.size());
    sent.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return sent;
  }

  // With -1 here, a failed pipe2 in SetUp leaves TearDown only invalid descriptors to close, not
  // someone else's.
  int replies_[2] = {-1, -1}, queries_[2] = {-1, -1};
};

TEST_F(ProbeTest, AWholeAnswerEndsTheWaitAtOnce) {
  TerminalReport report;
  std::string keys = "before";
  const double took = probe("q\033_Gi=31;OK\033\\\033[6;18;9t\033[?62;c", report, keys);
  EXPECT_LT(took, 0.1);
  EXPECT_TRUE(report.kitty);
  EXPECT_EQ(report.cellWidth, 9);
  EXPECT_EQ(keys, "beforeq") << "the keys typed meanwhile are kept, after those already there";
  EXPECT_EQ(queriesSent(), kTerminalQueries);
}

TEST_F(ProbeTest, ATerminalThatAnswersNothingCostsTheDeadlineOnce) {
  TerminalReport report;
  std::string keys;
  const double took = probe("", report, keys);
  // The lower bound proves that the probe did wait; the upper one leaves room for a busy machine.
  EXPECT_GE(took, 0.19);
  EXPECT_LT(took, 0.6);
  EXPECT_FALSE(report.answered);
  EXPECT_EQ(keys, "");
}

// Once something came back, the rest comes at once or not at all.
TEST_F(ProbeTest, AfterOneAnswerTheWaitIsShort) {
  TerminalReport report;
  std::string keys;
  // The cell size alone, without the attributes that would complete the answer, so the probe still
  // has to time out, but sooner than the 0.19 s or more that silence costs.
  const double took = probe("\033[6;20;10t", report, keys);
  EXPECT_LT(took, 0.15);
  EXPECT_TRUE(report.answered);
  EXPECT_EQ(report.cellHeight, 20);
}

}  // namespace
}  // namespace zimbrook
