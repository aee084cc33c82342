// What the page's live region reads out of a run's printing.
#include "host/web/spoken_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace zimbrook {
namespace {

using namespace std::chrono_literals;

struct Print {
  int row, column;
  std::string text;
};
struct Done {};  // the row left, or the program waits
struct Key {};   // the program took a key
// Every Print carries the same time, so `at` is also the time since the last printing. Empty
// `rows` means nothing is due yet.
struct Take {    // what is read out so far, this long after the start
  std::chrono::milliseconds at;
  std::string rows;
};
using Step = std::variant<Print, Done, Key, Take>;

// The steps act in order on one SpokenRows, so a second Take expects only what came after the
// first. In the last case the row is taken at kQuiet, and 1s finds nothing left.
struct Case {
  const char* what;
  std::vector<Step> steps;
};

class SpokenRowsTest : public testing::TestWithParam<Case> {};

TEST_P(SpokenRowsTest, ReadsWhatWasPrinted) {
  SpokenRows spoken;
  // A fixed time rather than now(), so the quiet-time cases do not depend on how fast the test
  // runs.
  const auto start = SpokenRows::Clock::time_point{} + 1h;
  SCOPED_TRACE(GetParam().what);
  for (const Step& step : GetParam().steps) {
    if (const auto* p = std::get_if<Print>(&step))
      spoken.printed(p->row, p->column, p->text, start);
    if (std::holds_alternative<Done>(step)) spoken.rowDone();
    if (std::holds_alternative<Key>(step)) spoken.keyTaken();
    if (const auto* t = std::get_if<Take>(&step)) {
      // settle() comes before take(), and its result must agree with whether take() then gives any
      // rows.
      EXPECT_EQ(spoken.settle(start + t->at), !t->rows.empty());
      EXPECT_EQ(spoken.take(), t->rows);
    }
  }
}

// The tests are named Case0, Case1 and so on by position, so a case put in the middle renumbers
// those after it. The trace shows `what` when one fails.
INSTANTIATE_TEST_SUITE_P(
    Printing, SpokenRowsTest,
    testing::Values(
        Case{"a prompt is read as soon as the program waits, before any answer",
             {Print{5, 1, "Type here: "}, Take{0ms, ""}, Done{}, Take{0ms, "Type here:\n"}}},
        Case{"only what was printed, not what the row held before",
             {Print{3, 1, "Hello"}, Done{}, Take{0ms, "Hello\n"}}},
        Case{"text further on along the row joins it after a space; elsewhere is a row of its own",
             {Print{2, 1, "Name"}, Print{2, 15, "Age"}, Print{9, 1, "Below"}, Print{2, 1, "Again"},
              Done{}, Take{0ms, "Name Age\nBelow\nAgain\n"}}},
        Case{"pieces printed one after another are one row",
             {Print{1, 1, "I hate "}, Print{1, 8, "3's."}, Done{}, Take{0ms, "I hate 3's.\n"}}},
        Case{"rows with no letter or digit are not read",
             {Print{1, 1, "______"}, Done{}, Print{2, 1, "....."}, Done{}, Print{3, 1, "   "},
              Done{}, Take{0ms, ""}}},
        Case{"code page 437 letters count as words and are read as UTF-8",
             {Print{1, 1, "\x82"}, Done{}, Take{0ms, "\xC3\xA9\n"}}},
        Case{"a row said again before the next key is not read twice; after a key it is",
             {Print{1, 1, "Wrong!"}, Done{}, Print{2, 1, "Wrong!"}, Done{}, Take{0ms, "Wrong!\n"},
              Key{}, Print{3, 1, "Wrong!"}, Done{}, Take{0ms, "Wrong!\n"}}},
        Case{"printing that stops is read after a quiet while even with no wait",
             {Print{4, 1, "Press a key."}, Take{100ms, ""},
              Take{SpokenRows::kQuiet, "Press a key.\n"}, Take{1s, ""}}}),
    [](const testing::TestParamInfo<Case>& param) { return "Case" + std::to_string(param.index); });

}  // namespace
}  // namespace zimbrook
