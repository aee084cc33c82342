/*
 * Checks the editing of a typed line by itself, without a keyboard queue or a screen. Keystrokes
 * go in through Editing::press, which passes them to LineEditing as characters or extended keys;
 * text, cursor position and insert mode are read back from it, while Reports, its listener, writes
 * down the changes and bells it is told of. The tables look in turn at the state after a run of
 * keys, at the reports made on the way, and at what a key asks of the line's owner. The last table
 * is separate and checks lineValue, which turns a finished line into a value.
 */
#include "console/line_editing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/line_input.h"
#include "machine/scan_codes.h"
#include "support/key_strokes.h"

namespace zimbrook {
namespace {

// What the editing reports, in order, with the text as it stood at each
// report: what a display following it would draw.
class Reports final : public LineEditing::Listener {
 public:
  // Set after construction, because the two objects need each other: LineEditing takes its
  // listener when it is built, so the listener can learn of the line only afterwards. It must be
  // set before the first key, since textChanged reads through it.
  const LineEditing* editing = nullptr;
  std::vector<std::string> events;
  // Counted apart from the events, so clearing those leaves this total alone.
  uint32_t bells = 0;

  // Called when the text has already changed, so text() is the new line while oldLength is the
  // length before. Backspace behind "abc" gives "from 2 of 3: ab": the first changed place is 2,
  // and a display knows from the 3 that one cell must be blanked.
  void textChanged(size_t from, size_t oldLength) override {
    events.push_back("from " + std::to_string(from) + " of " + std::to_string(oldLength) + ": " +
                     editing->text());
  }
  void bellDue() override {
    events.push_back("bell");
    ++bells;
  }
};

// Joins a line to the listener that records it. A copy would not work on its own, as its reports
// would still point at the line of the original.
class Editing {
 public:
  Editing() { reports.editing = &editing; }
  // Keystrokes as the keyboard gives them: character 0 is an extended key.
  LineEditing::Request press(const std::vector<KeyStroke>& keys) {
    // What the last key asked for, or None when there are no keys.
    LineEditing::Request last = LineEditing::Request::None;
    for (KeyStroke k : keys) {
      // Extended keys return no request, so without this reset an earlier one would stand for
      // them: Enter followed by Home must give None, not EndLine.
      last = LineEditing::Request::None;
      // Only character 0 counts as extended here. A grey key with character 0xE0 would be taken
      // for a typed character, so the cases in this test use the plain form.
      if (k.character == 0)
        editing.extendedKey(k.scan);
      else
        last = editing.characterKey(k.character);
    }
    return last;
  }

  // Declared before the line on purpose: members are built in this order, and the line is given a
  // reference to the reports.
  Reports reports;
  LineEditing editing{reports};
};

// Backspace, Tab and Escape are made from character codes and the other keys from scan codes,
// which decides the branch they take in press.
const KeyStroke kHome = ext(kScanHome), kEnd = ext(kScanEnd), kLeft = ext(kScanLeft),
                kRight = ext(kScanRight), kIns = ext(kScanIns), kDel = ext(kScanDel),
                kCtrlLeft = ext(kScanCtrlLeft), kCtrlRight = ext(kScanCtrlRight),
                kCtrlEnd = ext(kScanCtrlEnd), kUp = ext(kScanUp), kBackspace = ch(8), kTab = ch(9),
                kEscape = ch(27);

std::vector<KeyStroke> times(int n, KeyStroke key) { return std::vector<KeyStroke>(n, key); }

// --- The line, the cursor and the mode after a run of keys -----------------

struct StateCase {
  const char* name;
  std::vector<KeyStroke> keys;
  std::string text;
  // Counted from 0, so it equals the length of the text when the cursor stands behind the last
  // character.
  size_t position;
  bool insert = false;
  // The bells of all the keys in the case together, not of the last one alone.
  uint32_t bells = 0;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class LineEditingState : public ::testing::TestWithParam<StateCase> {};

TEST_P(LineEditingState, AfterTheKeys) {
  const StateCase& c = GetParam();
  // A new line for each case, empty and in overwrite mode, so no case depends on the one before
  // it.
  Editing e;
  e.press(c.keys);
  EXPECT_EQ(e.editing.text(), c.text);
  EXPECT_EQ(e.editing.position(), c.position);
  EXPECT_EQ(e.editing.insertMode(), c.insert);
  EXPECT_EQ(e.reports.bells, c.bells);
}

// A line exactly at the limit. Cases that need room cut it down: k255.substr(5) has 250
// characters.
const std::string k255(255, 'a');

// Each case starts from nothing. In OverwriteInMiddle Home and Right put the cursor on 1, X
// replaces the b, and the cursor ends on 2. CtrlLeftOverGapThenWord starts at 8, goes back over
// the gap to 6 and over the word to 4. TabStopsAtTheLimitWithOneBell has 250 characters and wants
// eight spaces: five fit, the sixth rings, and Tab gives up there, so there is one bell rather
// than three. "\x82" is cut off from "9b" because both of those are hexadecimal digits and would
// be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    LineEditing, LineEditingState,
    ::testing::Values(
        StateCase{"Typing", chars("abc"), "abc", 3},
        StateCase{"OverwriteInMiddle", chars("abc") + std::vector{kHome, kRight} + chars("X"),
                  "aXc", 2},
        StateCase{"InsertStaysOn", chars("abc") + std::vector{kHome, kIns} + chars("XY"), "XYabc",
                  2, true},
        StateCase{"InsTwiceOverwritesAgain",
                  chars("ab") + std::vector{kHome, kIns, kIns} + chars("X"), "Xb", 1},
        StateCase{"CtrlRIsIns", chars("ab") + std::vector{kHome, ch(18)} + chars("X"), "Xab", 1,
                  true},
        // Which keys end insert mode.
        StateCase{"BackspaceKeepsInsert", chars("abc") + std::vector{kIns, kBackspace}, "ab", 2,
                  true},
        StateCase{"DelKeepsInsert", chars("abc") + std::vector{kHome, kIns, kDel}, "bc", 0, true},
        StateCase{"TabKeepsInsert", std::vector{kIns, kTab}, "        ", 8, true},
        StateCase{"CtrlTKeepsInsert", std::vector{kIns, ch(20)}, "", 0, true},
        StateCase{"BellKeepsInsert", std::vector{kIns, kUp}, "", 0, true, 1},
        StateCase{"LeftEndsInsert", chars("ab") + std::vector{kIns, kLeft}, "ab", 1},
        StateCase{"HomeEndsInsert", chars("ab") + std::vector{kIns, kHome}, "ab", 0},
        StateCase{"EndEndsInsert", chars("ab") + std::vector{kHome, kIns, kEnd}, "ab", 2},
        StateCase{"CtrlJEndsInsert", chars("ab") + std::vector{kIns, ch(10)}, "ab", 2},
        StateCase{"CtrlLeftEndsInsert", chars("ab") + std::vector{kIns, kCtrlLeft}, "ab", 0},
        StateCase{"EscapeErasesAndEndsInsert", chars("abc") + std::vector{kIns, kEscape}, "", 0},
        StateCase{"CtrlUErases", chars("abc") + std::vector{kLeft, ch(21)}, "", 0},
        StateCase{"CtrlEndDeletesRestAndEndsInsert",
                  chars("abcd") + std::vector{kHome, kRight, kIns, kCtrlEnd}, "a", 1},
        StateCase{"CtrlEDeletesRest", chars("abcd") + std::vector{kLeft, ch(5)}, "abc", 3},
        // Deleting.
        StateCase{"BackspaceAtStartDeletesUnderCursor",
                  chars("abc") + std::vector{kHome, kBackspace}, "bc", 0},
        StateCase{"BackspaceOnEmptyLine", std::vector{kBackspace}, "", 0},
        StateCase{"DelAtEndNothing", chars("abc") + std::vector{kDel}, "abc", 3},
        // Moving.
        StateCase{"LeftStopsAtStart", chars("a") + std::vector{kLeft, kLeft}, "a", 0},
        StateCase{"RightInMiddleMoves", chars("ab") + std::vector{kHome, kRight}, "ab", 1},
        StateCase{"RightAtEndTypesSpaceAndEndsInsert", chars("ab") + std::vector{kIns, kRight},
                  "ab ", 3},
        StateCase{"CtrlKAndCtrlNAreHomeAndEnd",
                  chars("ab") + std::vector{ch(11)} + chars("X") + std::vector{ch(14)} + chars("Y"),
                  "XbY", 3},
        StateCase{"CtrlLeftOverGapThenWord", chars("ab  cd  ") + std::vector{kCtrlLeft}, "ab  cd  ",
                  4},
        StateCase{"CtrlLeftTwiceToStart", chars("ab  cd") + times(2, kCtrlLeft), "ab  cd", 0},
        StateCase{"CtrlRightOverWordThenGap", chars("ab-.cd") + std::vector{kHome, kCtrlRight},
                  "ab-.cd", 4},
        StateCase{"CtrlRightAtEndStays", chars("ab") + std::vector{kCtrlRight}, "ab", 2},
        StateCase{"CtrlBAndCtrlFAreWordMoves", chars("ab cd") + std::vector{ch(2), ch(2), ch(6)},
                  "ab cd", 3},
        StateCase{"OnlyLettersAndDigitsMakeWords",
                  chars("a_\x82"
                        "9b") +
                      std::vector{kCtrlLeft},
                  "a_\x82"
                  "9b",
                  3},
        // Tab: spaces up to the next multiple of 8, overwriting or inserting.
        StateCase{"TabFromStart", std::vector{kTab}, std::string(8, ' '), 8},
        StateCase{"TabFromSeven", chars("1234567") + std::vector{kTab}, "1234567 ", 8},
        StateCase{"TabFromEight", chars("12345678") + std::vector{kTab},
                  "12345678" + std::string(8, ' '), 16},
        StateCase{"TabOverwrites", chars("abcdefghij") + std::vector{kHome, kTab}, "        ij", 8},
        StateCase{"TabInserts", chars("ab") + std::vector{kHome, kIns, kTab}, "        ab", 8,
                  true},
        // Keys that do nothing, silently or with the bell.
        StateCase{
            "FunctionKeysSilent",
            chars("a") + std::vector{ext(kScanF1), ext(kScanF10), ext(kScanF11), ext(kScanF12)},
            "a", 1},
        StateCase{"OtherExtendedKeysBell",
                  chars("a") + std::vector{kUp, ext(kScanPgDn), ext(kScanShiftF1),
                                           ext(kScanCtrlHome), ext(kScanQ)},
                  "a", 1, false, 5},
        StateCase{"BellCharactersLeaveTheText", chars("a\x07\x0C\x1E\x1F"), "a", 1, false, 4},
        StateCase{"OtherControlCharactersAreTyped", chars("\x01\x04\x1A\x7F"), "\x01\x04\x1A\x7F",
                  4},
        // The 255-character limit.
        StateCase{"FullLineRefusesTyping", chars(k255 + "x"), k255, 255, false, 1},
        StateCase{"FullLineStillOverwrites", chars(k255) + std::vector{kHome} + chars("x"),
                  "x" + k255.substr(1), 1},
        StateCase{"FullLineRefusesInserting", chars(k255) + std::vector{kHome, kIns} + chars("x"),
                  k255, 0, true, 1},
        StateCase{"FullLineRefusesRightAtEnd", chars(k255) + std::vector{kIns, kRight}, k255, 255,
                  false, 1},
        StateCase{"TabStopsAtTheLimitWithOneBell",
                  chars(k255.substr(5)) + std::vector{kHome, kIns, kTab},
                  std::string(5, ' ') + k255.substr(5), 5, true, 1}),
    [](const auto& test) { return std::string(test.param.name); });

// --- What is reported, change by change -------------------------------------

struct ReportCase {
  const char* name;
  std::vector<KeyStroke> before;  // not recorded
  std::vector<KeyStroke> keys;
  // The exact list in order, so an extra report fails a case just as a missing one does.
  std::vector<std::string> events;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class LineEditingReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(LineEditingReports, EachChangeAsItIsMade) {
  const ReportCase& c = GetParam();
  Editing e;
  e.press(c.before);
  // Drops the reports of the preparing keys only; the text, the cursor and the insert mode they
  // made stay as the starting point.
  e.reports.events.clear();
  e.press(c.keys);
  EXPECT_EQ(e.reports.events, c.events);
}

// The number after "of" is the length before that one step, not before the key. Tab inserted at 6
// in "abcdefgh" needs two spaces, so it reports 6 of 8 and then 7 of 9. At 254 characters one
// space fits and is reported before the bell. In the case with an empty list for cursor moves,
// Right is pressed at the start of the line; at its end it would type a space and make a report.
INSTANTIATE_TEST_SUITE_P(
    LineEditing, LineEditingReports,
    ::testing::Values(
        ReportCase{"TypingAtEnd", chars("ab"), chars("c"), {"from 2 of 2: abc"}},
        ReportCase{
            "Overwriting", chars("abc") + std::vector{kHome}, chars("X"), {"from 0 of 3: Xbc"}},
        ReportCase{"Inserting",
                   chars("abc") + std::vector{kHome, kIns},
                   chars("X"),
                   {"from 0 of 3: Xabc"}},
        ReportCase{"Backspace", chars("abc"), {kBackspace}, {"from 2 of 3: ab"}},
        ReportCase{"BackspaceAtStart",
                   chars("abc") + std::vector{kHome},
                   {kBackspace},
                   {"from 0 of 3: bc"}},
        ReportCase{"Del", chars("abc") + std::vector{kHome, kRight}, {kDel}, {"from 1 of 3: ac"}},
        ReportCase{"Escape", chars("abc"), {kEscape}, {"from 0 of 3: "}},
        ReportCase{
            "CtrlEnd", chars("abcd") + std::vector{kHome, kRight}, {kCtrlEnd}, {"from 1 of 4: a"}},
        // A display that redraws each change sees every step of a Tab.
        ReportCase{"TabOneSpaceAtATime",
                   chars("abcdef"),
                   {kTab},
                   {"from 6 of 6: abcdef ", "from 7 of 7: abcdef  "}},
        ReportCase{"TabInsertingOneSpaceAtATime",
                   chars("abcdefgh") + std::vector{kHome} + times(6, kRight) + std::vector{kIns},
                   {kTab},
                   {"from 6 of 8: abcdef gh", "from 7 of 9: abcdef  gh"}},
        ReportCase{"TabBellAfterTheSpacesThatFit",
                   chars(k255.substr(1)),
                   {kTab},
                   {"from 254 of 254: " + k255.substr(1) + " ", "bell"}},
        ReportCase{"RefusedCharacterOnlyRings", chars(k255), chars("x"), {"bell"}},
        ReportCase{"CursorMovesAndModeReportNothing",
                   chars("ab cd"),
                   {kHome, kRight, kEnd, kLeft, kCtrlLeft, kCtrlRight, kIns, ch(20)},
                   {}},
        ReportCase{"DeletingNothingReportsNothing", {}, {kBackspace, kDel}, {}},
        ReportCase{"SilentKeysReportNothing", chars("a"), {ext(kScanF1), ext(kScanF12)}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// --- What a key asks of the line's owner ------------------------------------

TEST(LineEditingRequests, EnterBreakAndKeyLineLeaveTheLineAsItIs) {
  // A key and the request it must return; what the key does to the line is looked at in the loop.
  struct Case {
    KeyStroke key;
    LineEditing::Request request;
  };
  // Enter, Ctrl+C and Ctrl+T are left to the owner of the line. The other keys are dealt with
  // inside the editing, or do nothing, and ask for nothing.
  const std::vector<Case> cases = {
      {ch(13), LineEditing::Request::EndLine},       {ch(3), LineEditing::Request::Break},
      {ch(20), LineEditing::Request::ToggleKeyLine}, {ch('x'), LineEditing::Request::None},
      {ch(10), LineEditing::Request::None},          {kEscape, LineEditing::Request::None},
      {kHome, LineEditing::Request::None},
  };
  for (const Case& c : cases) {
    Editing e;
    // Leaves "ab" with the cursor on 1 and insert mode on, so that a key which moved the cursor,
    // ended insert mode or changed the text would be noticed.
    e.press(chars("ab") + std::vector{kLeft, kIns});
    e.reports.events.clear();
    // The casts make the codes print as numbers in a failure message.
    EXPECT_EQ(e.press({c.key}), c.request) << int(c.key.character) << "/" << int(c.key.scan);
    // The line is checked only for keys with a request. The others may change it: 'x' is inserted,
    // Ctrl+J ends insert mode, Escape erases and Home moves the cursor.
    if (c.request != LineEditing::Request::None) {
      EXPECT_EQ(e.editing.text(), "ab");
      EXPECT_EQ(e.editing.position(), 1u);
      EXPECT_TRUE(e.editing.insertMode());
      EXPECT_TRUE(e.reports.events.empty());
    }
  }
}

// --- The value a typed line gives -------------------------------------------

struct ValueCase {
  const char* name;
  std::string line;
  std::optional<std::string> value;  // nothing: not exactly one value
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class LineValues : public ::testing::TestWithParam<ValueCase> {};

// An empty line gives an empty string, which is a value; only a line that is not exactly one value
// gives nothing, and the optional keeps the two apart.
TEST_P(LineValues, Parsed) { EXPECT_EQ(lineValue(GetParam().line), GetParam().value); }

// Spaces outside the quotes go, those inside stay: two spaces, then " yes, sir " in quotes, then
// two more give " yes, sir ". A quote opens a quoted value only as the first character after the
// spaces; later in the value it is ordinary text. After the closing quote nothing but spaces may
// follow. Without a closing quote the value runs to the end and keeps its trailing spaces. A comma
// outside quotes separates values, so even "yes," is refused. A tab is not a space here and stays.
INSTANTIATE_TEST_SUITE_P(
    LineValue, LineValues,
    ::testing::Values(ValueCase{"Empty", "", ""}, ValueCase{"OnlySpaces", "   ", ""},
                      ValueCase{"Plain", "obey", "obey"},
                      ValueCase{"OuterSpacesDropped", "  Launch Alpha  ", "Launch Alpha"},
                      ValueCase{"OnlySpacesAreBlanks", "\tobey\t", "\tobey\t"},
                      ValueCase{"Quoted", "\"obey\"", "obey"},
                      ValueCase{"QuotedKeepsSpacesAndCommas", "  \" yes, sir \"  ", " yes, sir "},
                      ValueCase{"EmptyQuotes", "\"\"", ""}, ValueCase{"LoneQuote", "\"", ""},
                      ValueCase{"UnclosedQuoteRunsToTheEnd", "\"ob, ey  ", "ob, ey  "},
                      ValueCase{"QuoteInsideAValueIsKept", "say \"hi\"", "say \"hi\""},
                      ValueCase{"TrailingQuoteIsKept", "hi\"", "hi\""},
                      ValueCase{"Comma", "yes, sir", std::nullopt},
                      ValueCase{"LoneComma", ",", std::nullopt},
                      ValueCase{"TrailingComma", "yes,", std::nullopt},
                      ValueCase{"TextAfterClosingQuote", "\"obey\" now", std::nullopt},
                      ValueCase{"QuoteAfterClosingQuote", "\"obey\"\"", std::nullopt},
                      ValueCase{"CommaAfterClosingQuote", "\"obey\" ,", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zimbrook
