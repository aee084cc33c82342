/*
 * Checks readLine as a whole: the prompt, the editing as the screen shows it, the value stored,
 * and the ways in which waiting for a line can end the run. Keys come from the keyboard queue or
 * from redirected input, and the results are read from the variable, the screen rows, the bell
 * counter and the cursor in video memory. readLine does not return before a line is finished, so
 * the keys are normally supplied first. The tests that look at the cursor during the wait run
 * readLine on a second thread and send Enter from their own.
 */
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console/keyboard.h"
#include "console/text_screen.h"
#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "machine/scan_codes.h"
#include "runtime/run.h"
#include "sound/music_player.h"
#include "support/key_strokes.h"
#include "support/machine_fixture.h"

namespace zimbrook {
namespace {

using namespace std::string_literals;

// Eleven characters, which the column numbers below build on: typed text starts in column 12, and
// 69 characters of it fit on the first row of 80.
constexpr const char* kPrompt = "Type here: ";
constexpr KeyStroke kEnterKey{13, kScanEnter};
// The code with which a break ends the run, apart from 0 for a quit request and 62 for input that
// ran out.
constexpr uint16_t kBreakError = 0xFFFF;

const KeyStroke kHome = ext(kScanHome), kLeft = ext(kScanLeft), kRight = ext(kScanRight),
                kEnd = ext(kScanEnd), kIns = ext(kScanIns), kDel = ext(kScanDel),
                kCtrlLeft = ext(kScanCtrlLeft), kCtrlRight = ext(kScanCtrlRight),
                kCtrlEnd = ext(kScanCtrlEnd), kUp = ext(kScanUp), kF1 = ext(kScanF1),
                kF12 = ext(kScanF12), kBackspace = ch(8), kTab = ch(9), kEscape = ch(27);

class LineInputTest : public MachineTest {
 protected:
  // Rows and columns count from 1 here, whereas the cursor kept in video memory counts from 0.
  void at(int r, int c) {
    run().textScreen.row = static_cast<uint8_t>(r);
    run().textScreen.column = static_cast<uint8_t>(c);
  }
  static std::string row(int r) {
    std::string text = run().textScreen.rowText(r);
    // On a blank row find_last_not_of gives npos, and adding 1 wraps it to 0, so the result is an
    // empty string. Trailing spaces are lost, also the one that ends the prompt.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  static void push(const std::vector<KeyStroke>& keys) {
    // The queue holds fifteen strokes, and Enter needs one of them; longer input has to go through
    // redirectInput. A failed assertion leaves only this helper, and the test goes on.
    for (KeyStroke k : keys) ASSERT_TRUE(run().machine.keys.push(k));
  }
  // The argument is what the variable holds before the call, and the result is what it holds
  // afterwards. Passing "old" therefore shows whether readLine stored anything.
  static std::string read(std::string value = "") {
    readLine(kPrompt, false, false, value);
    return value;
  }
};

// Editing keys from the keyboard queue, each case ended by Enter.
struct EditCase {
  const char* name;
  std::vector<KeyStroke> keys;
  std::string value;
  // Differs from the value where the value loses outer spaces: Tab over "abcdefghij" shows eight
  // spaces and "ij" but gives "ij". It must not be empty or end in a space, because row() cuts
  // those off.
  std::string shown;  // what the row shows behind the prompt
  uint32_t bells = 0;
};

class LineInputEditing : public LineInputTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineInputEditing, ValueAndRow) {
  const EditCase& c = GetParam();
  push(c.keys);
  push({kEnterKey});
  // The counter keeps running, so only the difference belongs to this line.
  const uint32_t bellsBefore = run().musicPlayer.bellsRung();
  EXPECT_EQ(read(), c.value);
  EXPECT_EQ(row(1), kPrompt + c.shown);
  EXPECT_EQ(run().musicPlayer.bellsRung() - bellsBefore, c.bells);
  // Enter goes to the start of the row below the one the cursor was on, here row 2 below a line on
  // row 1.
  EXPECT_EQ(run().textScreen.row, 2);
  EXPECT_EQ(run().textScreen.column, 1);
}

// An X typed at the end shows where the cursor was and in which mode. In BackspaceKeepsInsertMode
// Left goes to 2, Backspace deletes the b, and X goes in before the c: "aXc", where overwriting
// would give "aX". CtrlRightPastWordAndGap stops on 4, so X replaces the c. Alt+semicolon and the
// keypad centre are strokes that keyStringFor discards, so they do not ring, unlike the eleven
// keys in BellExtendedKeys. Literals are split before "b", which would otherwise be read as a
// digit of the hexadecimal escape.
INSTANTIATE_TEST_SUITE_P(
    LineInput, LineInputEditing,
    ::testing::Values(
        EditCase{"Plain", chars("Hello"), "Hello", "Hello"},
        EditCase{"OverwriteInMiddle", chars("abc") + std::vector{kLeft, kLeft} + chars("X"), "aXc",
                 "aXc"},
        EditCase{"InsInserts", chars("abc") + std::vector{kLeft, kLeft, kIns} + chars("X"), "aXbc",
                 "aXbc"},
        EditCase{"CtrlRInserts", chars("abc") + std::vector{kLeft, kLeft, ch(18)} + chars("X"),
                 "aXbc", "aXbc"},
        EditCase{"LeftEndsInsertMode", chars("abc") + std::vector{kIns, kLeft} + chars("X"), "abX",
                 "abX"},
        EditCase{"CtrlJEndsInsertMode", chars("ab") + std::vector{kLeft, kIns, ch(10)} + chars("X"),
                 "aX", "aX"},
        EditCase{"BackspaceBlanksCell", chars("abc") + std::vector{kBackspace}, "ab", "ab"},
        EditCase{"BackspaceKeepsInsertMode",
                 chars("abc") + std::vector{kLeft, kIns, kBackspace} + chars("X"), "aXc", "aXc"},
        EditCase{"BackspaceAtStartDeletesUnderCursor",
                 chars("abc") + std::vector{kHome, kBackspace}, "bc", "bc"},
        EditCase{"BackspaceOnEmptyLine", {kBackspace, ch('a')}, "a", "a"},
        EditCase{"DelUnderCursor", chars("abc") + std::vector{kHome, kDel}, "bc", "bc"},
        EditCase{"DelAtEndNothing", chars("abc") + std::vector{kDel}, "abc", "abc"},
        EditCase{"EscapeErases", chars("abcd") + std::vector{kEscape} + chars("x"), "x", "x"},
        EditCase{"CtrlUErases", chars("abcd") + std::vector{ch(21)} + chars("x"), "x", "x"},
        EditCase{"LeftStopsAtStart", chars("ab") + std::vector{kLeft, kLeft, kLeft} + chars("X"),
                 "Xb", "Xb"},
        EditCase{"CtrlBracketIsLeft", chars("ab") + std::vector{ch(29)} + chars("X"), "aX", "aX"},
        EditCase{"RightInMiddle", chars("abc") + std::vector{kHome, kRight} + chars("X"), "aXc",
                 "aXc"},
        EditCase{"RightAtEndEntersSpace", chars("ab") + std::vector{kRight} + chars("c"), "ab c",
                 "ab c"},
        EditCase{"CtrlBackslashIsRight", chars("ab") + std::vector{ch(28)} + chars("c"), "ab c",
                 "ab c"},
        EditCase{"HomeAndEnd",
                 chars("abc") + std::vector{kHome} + chars("X") + std::vector{kEnd} + chars("Y"),
                 "XbcY", "XbcY"},
        EditCase{"CtrlKAndCtrlN",
                 chars("abc") + std::vector{ch(11)} + chars("X") + std::vector{ch(14)} + chars("Y"),
                 "XbcY", "XbcY"},
        EditCase{"CtrlLeftToWordStarts",
                 chars("ab cd") + std::vector{kCtrlLeft, kCtrlLeft} + chars("X"), "Xb cd", "Xb cd"},
        EditCase{"CtrlBOverPunctuation", chars("ab-.") + std::vector{ch(2)} + chars("X"), "Xb-.",
                 "Xb-."},
        EditCase{"CtrlRightPastWordAndGap",
                 chars("ab-.cd") + std::vector{kHome, kCtrlRight} + chars("X"), "ab-.Xd", "ab-.Xd"},
        EditCase{"CtrlFToEnd", chars("ab-") + std::vector{kHome, ch(6)} + chars("X"), "ab-X",
                 "ab-X"},
        EditCase{"CtrlEndDeletesRest", chars("abcd") + std::vector{kHome, kRight, kCtrlEnd}, "a",
                 "a"},
        EditCase{"CtrlEDeletesRest", chars("abcd") + std::vector{kLeft, ch(5)}, "abc", "abc"},
        EditCase{"TabToNextMultipleOfEight", chars("ab") + std::vector{kTab} + chars("c"),
                 "ab      c", "ab      c"},
        EditCase{"TabOverwrites", chars("abcdefghij") + std::vector{kHome, kTab}, "ij",
                 "        ij"},
        EditCase{"TabInserts", chars("ab") + std::vector{kHome, kIns, kTab}, "ab", "        ab"},
        EditCase{"FunctionKeysNothing",
                 chars("a") + std::vector{kF1, kF12, ext(kScanF10)} + chars("b"), "ab", "ab"},
        EditCase{"DiscardedKeysNothingNoBell",
                 chars("a") + std::vector{ext(kScanSemicolon), ext(kScanKeypadCentre)} + chars("b"),
                 "ab", "ab"},
        EditCase{"ControlCharactersEntered",
                 chars("a\x01\x04\x1A"
                       "b"),
                 "a\x01\x04\x1A"
                 "b",
                 "a\x01\x04\x1A"
                 "b"},
        EditCase{"BellCharacters",
                 chars("a\x07\x0C\x1E\x1F"
                       "b"),
                 "ab", "ab", 4},
        EditCase{
            "BellExtendedKeys",
            chars("a") +
                std::vector{kUp, ext(kScanDown), ext(kScanPgUp), ext(kScanPgDn), ext(kScanShiftTab),
                            ext(kScanCtrl2), ext(kScanQ), ext(kScanCtrlHome), ext(kScanCtrlPgDn),
                            ext(kScanShiftF11), ext(kScanCtrlPrtSc)} +
                chars("b"),
            "ab", "ab", 11},
        EditCase{"BellKeepsInsertMode", chars("ab") + std::vector{kLeft, kIns, kUp} + chars("X"),
                 "aXb", "aXb", 1},
        EditCase{"GreyKeysLikeKeypad",
                 chars("ab") + std::vector{KeyStroke{0xE0, kScanLeft}} + chars("X"), "aX", "aX"}),
    [](const auto& test) { return std::string(test.param.name); });

// The value rules, for lines taken from redirected input.
struct ValueCase {
  const char* name;
  // Without its line end, which the test adds.
  std::string line;
  std::optional<std::string> value;  // nothing: "Redo from start"
};

class LineInputValues : public LineInputTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(LineInputValues, TakenFromLine) {
  const ValueCase& c = GetParam();
  // The second line is there for refused cases: readLine asks again and needs something to take.
  // When the first line is accepted, "next" stays unread.
  redirectInput(c.line + "\rnext\r", true);
  EXPECT_EQ(read("old"), c.value.value_or("next"));
  // The message belongs on row 3, below the typed line and a blank row, and must be missing when
  // the line was accepted.
  EXPECT_EQ(row(3) == "Redo from start", !c.value);
}

// The empty line and the line of spaces give an empty string, so they replace "old" and do not
// leave it standing.
INSTANTIATE_TEST_SUITE_P(
    LineInput, LineInputValues,
    ::testing::Values(ValueCase{"OuterSpacesDropped", "  Launch Alpha Routine  ",
                                "Launch Alpha Routine"},
                      ValueCase{"Quoted", "\"obey\"", "obey"},
                      ValueCase{"QuotedAfterSpacesKeepsInnerSpaces", "  \" ob ey \"  ", " ob ey "},
                      ValueCase{"QuotedComma", "\"yes, sir\"", "yes, sir"},
                      ValueCase{"UnclosedQuoteToEnd", "\"obey", "obey"},
                      ValueCase{"InnerQuoteKept", "say \"hi\"", "say \"hi\""},
                      ValueCase{"Empty", "", ""}, ValueCase{"OnlySpaces", "    ", ""},
                      ValueCase{"UnquotedComma", "yes, sir", std::nullopt},
                      ValueCase{"TextAfterClosingQuote", "\"obey\" now", std::nullopt},
                      ValueCase{"CommaAfterClosingQuote", "\"obey\",", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// A line feed straight after a line's carriage return is the other half of
// its CR LF; after a key taken in between, it is an empty line of its own.
TEST_F(LineInputTest, ALineFeedAfterAKeyIsALineOfItsOwn) {
  redirectInput("one\r\ntwo\rk\nthree\n", true);
  EXPECT_EQ(read(), "one");
  EXPECT_EQ(read(), "two");
  EXPECT_EQ(pollKey(), "k");
  // Starting from "old" shows that an empty line was really read and stored. The line feed behind
  // "two" and its carriage return would have been swallowed, but the key "k" stood between them.
  EXPECT_EQ(read("old"), "");
  EXPECT_EQ(read(), "three");
}

TEST_F(LineInputTest, RedoFromStartLayoutAndOldValueKept) {
  // The comma makes the first line two values, so it is refused; the prompt comes again on row 4
  // and "ok" is accepted there.
  redirectInput("a,b\rok\r", true);
  EXPECT_EQ(read("old"), "ok");
  EXPECT_EQ(row(1), "Type here: a,b");
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(3), "Redo from start");
  EXPECT_EQ(row(4), "Type here: ok");
  EXPECT_EQ(run().textScreen.row, 5);

  // A refused line does not touch the variable.
  redirectInput("a,b\r", true);
  std::string value = "old";
  // After the refusal readLine asks again, finds the input at its end and ends the run with 62.
  // The variable is captured by reference, so it can be looked at after that.
  EXPECT_EQ(endsRun([&] { readLine(kPrompt, false, false, value); }), 62);
  EXPECT_EQ(value, "old");
}

TEST_F(LineInputTest, QuestionMarkAndStayOnRow) {
  push(chars("abc") + std::vector{kEnterKey});
  std::string value;
  // With both flags true "? " follows the prompt and Enter does not go to a new row. "Name? abc"
  // has nine characters, so the position is left in column 10.
  readLine("Name", true, true, value);
  EXPECT_EQ(value, "abc");
  EXPECT_EQ(row(1), "Name? abc");
  EXPECT_EQ(run().textScreen.row, 1);
  EXPECT_EQ(run().textScreen.column, 10);
}

TEST_F(LineInputTest, TwoHundredFiftySixthCharacterRefusedThenBackspaceWorks) {
  // The b would be character 256 and only rings. Backspace then removes the last a, which leaves
  // 254 and shows that a full line can still be edited.
  redirectInput(std::string(255, 'a') + "b\b\r", true);
  const uint32_t bellsBefore = run().musicPlayer.bellsRung();
  EXPECT_EQ(read(), std::string(254, 'a'));
  EXPECT_EQ(run().musicPlayer.bellsRung() - bellsBefore, 1u);
}

TEST_F(LineInputTest, InsertAndTabAtTheLimitRefused) {
  // 250 characters, then Home, insert mode, Tab and a letter: only five
  // spaces fit, and the letter is refused too.
  redirectInput(std::string(250, 'a') + "\x0b\x12\tZ\r", true);
  const uint32_t bellsBefore = run().musicPlayer.bellsRung();
  // The five spaces that Tab inserted are in the line but not in the value, which drops outer
  // spaces.
  EXPECT_EQ(read(), std::string(250, 'a'));
  // Tab rings once when its sixth space does not fit, and the letter rings once more.
  EXPECT_EQ(run().musicPlayer.bellsRung() - bellsBefore, 2u);
  // Prompt, spaces and the first letters fill the row: 11 + 5 + 64 = 80.
  EXPECT_EQ(row(1), kPrompt + std::string(5, ' ') + std::string(64, 'a'));
}

TEST_F(LineInputTest, FloodKeepsTwoHundredFiftyFive) {
  redirectInput(std::string(1000, 'x') + "\r", true);
  const uint32_t bellsBefore = run().musicPlayer.bellsRung();
  EXPECT_EQ(read(), std::string(255, 'x'));
  // Every character beyond the limit rings: 1000 - 255 = 745.
  EXPECT_EQ(run().musicPlayer.bellsRung() - bellsBefore, 745u);
}

TEST_F(LineInputTest, MixedFloodNeverExceedsLimit) {
  // Editing keys, control characters and letters in a fixed pseudo-random
  // mix; no break, line end, comma or quote.
  const std::string alphabet =
      "abcXYZ019 -.\x01\x02\x05\x06\x07\x08\x09\x0b\x0e\x12\x14\x15\x1b\x1c\x1d\x7f\xdc\xff";
  std::string flood;
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {  // what the input buffer holds
    // Unsigned arithmetic wraps around by definition, so the sequence is the same on each run and
    // a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Uses the upper bits, because the lowest bits of such a generator repeat after a few steps.
    flood += alphabet[(seed >> 16) % alphabet.size()];
  }
  // Ctrl+N moves to the end of the line before Enter, wherever the mix left the cursor.
  redirectInput(flood + "\x0e\r", true);
  const std::string value = read();
  // Only the limit is checked, since the text that such a mix leaves is not worked out here.
  EXPECT_LE(value.size(), 255u);
}

struct StartCase {
  const char* name;
  // Where the prompt begins, counted from 1.
  int promptRow, promptColumn;
  int promptRowAfter, typedRow;  // after Enter's new row, which may scroll too
};

class LineInputStart : public LineInputTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LineInputStart, PromptEndingInColumnEightyTypesOnNextRow) {
  const StartCase& c = GetParam();
  at(c.promptRow, c.promptColumn);
  // From column 70 the eleven characters of the prompt end exactly in column 80, so the typed text
  // has to begin in column 1 of the row below.
  push(chars("abc") + std::vector{kEnterKey});
  EXPECT_EQ(read(), "abc");
  // Takes columns 70 to 80 from the full row text; row() would cut off the space that ends the
  // prompt.
  EXPECT_EQ(run().textScreen.rowText(c.promptRowAfter).substr(69), kPrompt);
  EXPECT_EQ(row(c.typedRow), "abc");
}

// The window ends at row 24. There the prompt fills the last row, the typed text scrolls it up to
// 23, and Enter scrolls once more, which leaves the prompt on 22 and the text on 23.
INSTANTIATE_TEST_SUITE_P(LineInput, LineInputStart,
                         ::testing::Values(StartCase{"MidWindow", 5, 70, 5, 6},
                                           StartCase{"BottomRowScrolls", 24, 70, 22, 23}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineInputTest, LongLineWrapsAndShrinkingBlanksSecondRow) {
  // 11 + 100 characters: 69 on the first row, 31 on the second.
  redirectInput(std::string(100, 'a') + "\x1b"
                                        "x\r",
                true);
  // Escape erases a line that covers two rows, so the 31 characters on the second row must be
  // blanked as well, not just those behind the prompt.
  EXPECT_EQ(read(), "x");
  EXPECT_EQ(row(1), "Type here: x");
  EXPECT_EQ(row(2), "");
}

TEST_F(LineInputTest, EditsFollowTheLineWhenTheWindowScrolls) {
  // The line needs a second row, and making it scrolls the prompt from row 24 to 23. Home must
  // then go to where the line is now; at the old place X would land in the 31 characters on row
  // 24.
  at(24, 1);
  redirectInput(std::string(100, 'a') + "\x0bX\r", true);
  EXPECT_EQ(read(), "X" + std::string(99, 'a'));
  // X replaces one a and moves none: 11 + 1 + 68 = 80.
  EXPECT_EQ(row(23), "Type here: X" + std::string(68, 'a'));
  EXPECT_EQ(row(24), std::string(31, 'a'));
  // Enter left the position on the first row, so the next row is the last.
  EXPECT_EQ(run().textScreen.row, 24);
  EXPECT_EQ(run().textScreen.column, 1);
}

TEST_F(LineInputTest, EnterOnFirstRowOfTwoRowLineNextOutputOverwritesSecondRow) {
  redirectInput(std::string(100, 'a') + "\x0b\r", true);
  // Ctrl+K only moves the cursor, so Enter at the start of the line still takes all 100
  // characters.
  EXPECT_EQ(read(), std::string(100, 'a'));
  EXPECT_EQ(run().textScreen.row, 2);
  EXPECT_EQ(run().textScreen.column, 1);
  run().textScreen.printString("Next", PrintEnding::Stay);
  // Row 2 held the last 31 characters of the line. "Next" covers four of them and leaves 27, as
  // printing does not clear the rest of the row.
  EXPECT_EQ(row(2), "Next" + std::string(27, 'a'));
}

TEST_F(LineInputTest, LineFillingTheRowPutsCursorOnNextRow) {
  // 11 + 69 characters end in column 80; Enter leaves the position at
  // column 1 below them, so the next output starts one row further down.
  redirectInput(std::string(69, 'a') + "\r", true);
  read();
  EXPECT_EQ(run().textScreen.row, 3);
  EXPECT_EQ(run().textScreen.column, 1);
}

TEST_F(LineInputTest, CtrlTShowsAndBlanksKeyLine) {
  std::string labels(80, ' ');
  // Ten labels of eight columns fill the row, with the number of key 10 at offset 72.
  for (int key = 1; key <= 10; ++key) {
    const std::string number = std::to_string(key);
    labels.replace((key - 1) * 8, number.size(), number);
  }
  // Ctrl+T is handled in the middle of the line and adds no character to it, so the value is "x"
  // alone.
  push({ch(20), ch('x'), kEnterKey});
  EXPECT_EQ(read(), "x");
  EXPECT_EQ(row(1), "Type here: x");
  EXPECT_TRUE(run().textScreen.keyLineShown);
  EXPECT_EQ(run().textScreen.rowText(25), labels);

  // The second Ctrl+T comes after a character, so the line already typed must survive the change,
  // and row 25 must be blank again.
  push({ch('y'), ch(20), kEnterKey});
  EXPECT_EQ(read(), "y");
  EXPECT_EQ(row(2), "Type here: y");
  EXPECT_FALSE(run().textScreen.keyLineShown);
  EXPECT_EQ(row(25), "");
}

// --- The cursor -----------------------------------------------------------

constexpr uint8_t kInk = 14, kDrawing = 3;

class LineInputCursor : public LineInputTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // The fixture's own setup goes first, since everything after it works on the run.
    LineInputTest::SetUp();
    enterGraphicsMode();
    run().graphicsScreen.foreground = kInk;
    // Something drawn under the row, which the cursor must leave as it was.
    run().machine.video.fillPixelRows(0, kGlyphHeight, kDrawing);
  }
  // Whether every pixel of cell (1, column) satisfies `expected(line, bit)`.
  static bool cellIs(int column, const std::function<uint8_t(int, int)>& expected) {
    // Cell columns count from 1 and pixels from 0, hence the minus 1. The first pixel that differs
    // settles the answer.
    for (int line = 0; line < kGlyphHeight; ++line)
      for (int b = 0; b < kGlyphWidth; ++b)
        if (run().machine.video.pixel((column - 1) * kGlyphWidth + b, line) != expected(line, b))
          return false;
    return true;
  }
  static bool cellShowsGlyph(int column, uint8_t c) {
    return cellIs(column, [c](int line, int b) -> uint8_t {
      // 0x80 >> b picks pixel b of a glyph line, counted from the left. Pixels outside the glyph
      // must be 0 and not kDrawing, because a printed character replaces what was under its whole
      // cell.
      return (kFont8x14[c][line] & (0x80 >> b)) ? kInk : 0;
    });
  }
  // Every pixel must have the colour that SetUp filled in, so a cursor removed only in part fails.
  static bool cellUntouched(int column) {
    return cellIs(column, [](int, int) { return kDrawing; });
  }
};

TEST_P(LineInputCursor, RemovedBeforeEachChangeAndAtTheEnd) {
  const bool insert = GetParam();
  // After "AB" the cursor waits on column 14, then moves back onto A.
  push((insert ? std::vector{kIns} : std::vector<KeyStroke>{}) + chars("AB") +
       std::vector{kLeft, kLeft, kEnterKey});
  // The cursor has been on columns 14, 13 and 12 by now. A removal left out at any of these steps
  // would show in one of the three cells below.
  EXPECT_EQ(read(), "AB");
  EXPECT_TRUE(cellShowsGlyph(12, 'A'));
  EXPECT_TRUE(cellShowsGlyph(13, 'B'));
  // Drawing the cursor a second time undoes it: 3 xor 14 is 13, and 13 xor 14 is 3 again.
  EXPECT_TRUE(cellUntouched(14));
}

TEST_P(LineInputCursor, ShownByExclusiveOrWhileWaiting) {
  const bool insert = GetParam();
  // Queued before the thread starts, so the mode changes without a key sent during the wait. Enter
  // is held back, which keeps readLine waiting with its cursor drawn.
  if (insert) push({kIns});
  std::string value;
  std::thread editor([&] { readLine(kPrompt, false, false, value); });
  // Overwrite mode inverts the whole cell, insert mode the lower-half block.
  auto cursorShown = [insert] {
    return cellIs(12, [insert](int line, int b) -> uint8_t {
      // In overwrite mode all pixels of the cell are inverted; in insert mode only those that are
      // set in glyph 0xDC.
      const bool covered = !insert || (kFont8x14[0xDC][line] & (0x80 >> b));
      return covered ? kDrawing ^ kInk : kDrawing;
    });
  };
  // While it is drawn the video memory says where and how, for a display
  // of cells to take it out again.
  const VideoMemory::GraphicsCursor drawn{true, 0, 11, uint8_t(insert ? 7 : 0), 13, kInk};
  // The other thread draws at a moment not known here, so the test looks again after each
  // millisecond and gives up after 5000 tries. The pixels and the reported cursor must both match
  // in the same try. Column 11 in that report is column 12 on the screen.
  bool seen = false;
  for (int i = 0; i < 5000 && !seen; ++i) {
    seen = cursorShown() && run().machine.video.graphicsCursor() == drawn;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Sent even when the cursor was not seen, because otherwise readLine would go on waiting and
  // join would never return. The result is checked only after join: a thread object destroyed
  // before it is joined ends the whole program.
  run().machine.keys.push(kEnterKey);
  editor.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(cellUntouched(12));
  EXPECT_FALSE(run().machine.video.graphicsCursor().drawn);
}

INSTANTIATE_TEST_SUITE_P(LineInput, LineInputCursor, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Insert" : "Overwrite"; });

TEST_F(LineInputTest, TextDisplayUsesHardwareCursor) {
  // Without Enter readLine keeps waiting, now behind one character and in insert mode.
  push({ch('a'), kIns});
  std::string value;
  std::thread editor([&] { readLine(kPrompt, false, false, value); });
  bool seen = false;
  for (int i = 0; i < 5000 && !seen; ++i) {
    // Read once per try, so that the fields compared come from one reading. Column 12 counts from
    // 0: eleven for the prompt and one for the "a".
    const VideoMemory::Cursor cursor = run().machine.video.cursor();
    // Insert mode: the lower half of the cell, behind the "a".
    seen = cursor.shown && cursor.row == 0 && cursor.column == 12 && cursor.startLine == 7 &&
           cursor.stopLine == 13;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Lets the other thread finish in any case; value may be read only after the join.
  run().machine.keys.push(kEnterKey);
  editor.join();
  EXPECT_TRUE(seen);
  EXPECT_EQ(value, "a");
  // Once the line is finished the cursor must be hidden again.
  EXPECT_FALSE(run().machine.video.cursor().shown);
}

// --- Ending the run -------------------------------------------------------

struct BreakCase {
  const char* name;
  std::string input;
};

class LineInputBreak : public LineInputTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(LineInputBreak, CtrlCPrintsBreakBehindTheText) {
  run().machine.outputRedirected = false;  // the report goes to the screen
  redirectInput(GetParam().input, true);
  EXPECT_EQ(endsRun([] { read(); }), kBreakError);
  // The report stands directly behind the text, on the same row.
  EXPECT_EQ(row(1), "Type here: Launch*Break*");
}

// In the second case Ctrl+K puts the cursor at the start and Ctrl+] cannot move it further left.
// The report must still come behind "Launch"; printed at the cursor it would cover the word.
INSTANTIATE_TEST_SUITE_P(LineInput, LineInputBreak,
                         ::testing::Values(BreakCase{"AtEnd", "Launch\x03"},
                                           BreakCase{"CursorMovedBack", "Launch\x0b\x1d\x03"}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LineInputTest, KeyboardBreaksEmptyTheQueue) {
  // A break reaches the queue in two forms, as character 3 and as the stroke {0, 0}.
  for (KeyStroke breakKey : {ch(3), KeyStroke{0, 0}}) {
    // The keys behind the break must be thrown away with it, or the next line would begin with
    // "more".
    push(chars("Launch") + std::vector{breakKey} + chars("more"));
    EXPECT_EQ(endsRun([] { read(); }), kBreakError);
    EXPECT_TRUE(run().machine.keys.empty());
    // The break ended the run, so a new one is needed before the second form is tried.
    prepareRun();
  }
}

TEST_F(LineInputTest, EndOfRedirectedInputIsError62) {
  redirectInput("abc", true);
  // Text without a line end is not taken as a line, so "abc" is lost. The code is 62 here, whereas
  // pollKey ends the run with 0 when its input is used up.
  EXPECT_EQ(endsRun([] { read(); }), 62);
}

TEST_F(LineInputTest, QuitRequestEndsRunWhileWaiting) {
  // No key is queued, so the request alone has to end the wait.
  run().machine.quitRequested.store(true);
  EXPECT_EQ(endsRun([] { read(); }), 0);
}

struct LineEndCase {
  const char* name;
  std::string input;
  // One value for each line end, in order, with empty strings for empty lines.
  std::vector<std::string> values;
};

class LineInputLineEnds : public LineInputTest,
                          public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(LineInputLineEnds, EachLineOnce) {
  redirectInput(GetParam().input, true);
  for (const std::string& expected : GetParam().values) EXPECT_EQ(read(), expected);
  // Shows that nothing is left over. A line feed remaining from the last "\r\n" and taken as an
  // empty line would let this read return instead of ending the run.
  EXPECT_EQ(endsRun([] { read(); }), 62);
}

// In the last case "\n\n" gives an empty line after "one", and the second "\r\n" gives another
// after "two"; folding a pair must not swallow the pair that follows.
INSTANTIATE_TEST_SUITE_P(
    LineInput, LineInputLineEnds,
    ::testing::Values(LineEndCase{"CarriageReturn", "one\rtwo\r", {"one", "two"}},
                      LineEndCase{"LineFeed", "one\ntwo\n", {"one", "two"}},
                      LineEndCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
                      LineEndCase{"EmptyLinesKept", "one\n\ntwo\r\n\r\n", {"one", "", "two", ""}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zimbrook
