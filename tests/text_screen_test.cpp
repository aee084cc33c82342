/*
 * Checks the text screen of 25 rows and 80 columns: where printing leaves the cursor, when the
 * window scrolls, which cursor moves are refused, and what reaches video memory and the
 * transcript. Tests place the cursor, print through the text screen, then read back the position,
 * row text, cells or pixels. Rows 1 to 24 scroll while row 25 stays put. Column 81 is a state of
 * its own: the row is full, but the move to the next one is still pending. The graphics tests
 * check the same screen drawn as pixels.
 */
#include "console/text_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/graphics_screen.h"
#include "machine/font.h"
#include "machine/machine.h"
#include "runtime/run.h"
#include "support/machine_fixture.h"
#include "support/transcript.h"

namespace zimbrook {
namespace {

class TextScreenTest : public MachineTest {
 protected:
  // Writes the position directly, past the checks in moveCursor, so that a test can start in
  // column 81, which moveCursor refuses.
  void at(int r, int c) {
    run().textScreen.row = static_cast<uint8_t>(r);
    run().textScreen.column = static_cast<uint8_t>(c);
  }
  // The row without its trailing spaces. For a blank row the search gives npos, and npos + 1 wraps
  // to 0, so the result is empty.
  std::string row(int r) {
    std::string text = run().textScreen.rowText(r);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  // Fills rows 1-24 with "r<n>" so scrolling shows.
  void labelRows() {
    for (int r = 1; r <= 24; ++r) {
      at(r, 1);
      run().textScreen.printString("r" + std::to_string(r), PrintEnding::Stay);
    }
  }
};

// One print from a given position and where it must leave the cursor; a columnAfter of 81 means a
// full row with no new line begun.
struct PrintCase {
  const char* name;
  int row, column;
  std::string text;
  PrintEnding ending;
  int rowAfter, columnAfter;
};

class PrintingRules : public TextScreenTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintingRules, PositionAfterPrinting) {
  const PrintCase& c = GetParam();
  at(c.row, c.column);
  run().textScreen.printString(c.text, c.ending);
  EXPECT_EQ(run().textScreen.row, c.rowAfter);
  EXPECT_EQ(run().textScreen.column, c.columnAfter);
}

// Text too long for the rest of its row moves down whole, unless it starts in column 1. From
// column 70 only 11 columns are left, so 20 characters go to row 4 and end at column 21; 100
// characters from column 1 fill row 3 and put 20 on row 4. Zones are 14 columns wide and the last
// starts at 57, so from column 60 a new line begins. On a zone's first column, such as 15, the
// cursor still moves on to the next, 29.
INSTANTIATE_TEST_SUITE_P(
    TextScreen, PrintingRules,
    ::testing::Values(
        PrintCase{"FitsStays", 3, 1, "Hello", PrintEnding::Stay, 3, 6},
        PrintCase{"EightyFillsRow", 3, 1, std::string(80, 'a'), PrintEnding::Stay, 3, 81},
        PrintCase{"EightyThenNewLineIsOneRow", 3, 1, std::string(80, 'a'), PrintEnding::NewLine, 4,
                  1},
        PrintCase{"TooLongMovesWholeText", 3, 70, std::string(20, 'b'), PrintEnding::Stay, 4, 21},
        PrintCase{"ExactRestFits", 3, 71, std::string(10, 'b'), PrintEnding::Stay, 3, 81},
        PrintCase{"LongTextFromColumnOneRunsOn", 3, 1, std::string(100, 'c'), PrintEnding::Stay, 4,
                  21},
        PrintCase{"EmptyNewLine", 5, 9, "", PrintEnding::NewLine, 6, 1},
        PrintCase{"EmptyNewLineOnBottomScrolls", 24, 1, "", PrintEnding::NewLine, 24, 1},
        PrintCase{"RowFullThenTextGoesDown", 3, 81, "x", PrintEnding::Stay, 4, 2},
        PrintCase{"ZoneFromColumnOne", 3, 1, "ab", PrintEnding::NextZone, 3, 15},
        PrintCase{"ZoneFromMiddle", 3, 20, "", PrintEnding::NextZone, 3, 29},
        PrintCase{"ZoneOnBoundaryMovesAWholeZone", 3, 15, "", PrintEnding::NextZone, 3, 29},
        PrintCase{"LastZoneStarts57", 3, 50, "", PrintEnding::NextZone, 3, 57},
        PrintCase{"NoZoneLeftStartsNewLine", 3, 60, "", PrintEnding::NextZone, 4, 1}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TextScreenTest, TooLongTextLeavesOldRowTail) {
  at(3, 1);
  run().textScreen.printString(std::string(80, '-'), PrintEnding::Stay);
  at(3, 70);
  run().textScreen.printString(std::string(20, 'b'), PrintEnding::Stay);
  // The dashes in columns 70 to 80 survive: text that moves down does not blank the rest of the
  // row it could not use.
  EXPECT_EQ(row(3), std::string(80, '-'));
  EXPECT_EQ(row(4), std::string(20, 'b'));
}

TEST_F(TextScreenTest, NumberBringsItsSpaces) {
  at(1, 1);
  run().textScreen.printString("In one second, your computer can add one to a variable about",
                               PrintEnding::Stay);
  run().textScreen.printLong(52345, PrintEnding::Stay);
  run().textScreen.printString(" times.", PrintEnding::NewLine);
  // Two spaces follow the number: one that printLong puts after it and one that starts the next
  // text. The space before it stands where a minus would.
  EXPECT_EQ(row(1), "In one second, your computer can add one to a variable about 52345  times.");
}

TEST_F(TextScreenTest, PrintLongFormats) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, " 0 "},
      {-5, "-5 "},
      {7, " 7 "},
      {2147483647, " 2147483647 "},
      {-2147483647 - 1, "-2147483648 "},
  };
  for (const auto& [value, text] : cases) {
    at(1, 1);
    // Blanks the row first, so that digits left from a longer number before cannot spoil the
    // comparison.
    run().textScreen.printString(std::string(80, ' '), PrintEnding::Stay);
    at(1, 1);
    run().textScreen.printLong(value, PrintEnding::Stay);
    // Compares one character beyond the text, so a stray extra character would show.
    EXPECT_EQ(run().textScreen.rowText(1).substr(0, text.size() + 1), text + " ") << value;
    EXPECT_EQ(run().textScreen.column, text.size() + 1) << value;
  }
}

TEST_F(TextScreenTest, NumberFitTestCountsItsSpaces) {
  at(1, 70);
  // Minus and digits alone, 11 characters, would just fill columns 70 to 80; the trailing space is
  // what sends the number down.
  run().textScreen.printLong(-2147483647 - 1, PrintEnding::Stay);  // 12 characters: no room left
  EXPECT_EQ(run().textScreen.row, 2);
  EXPECT_EQ(row(2), "-2147483648");
}

// A full row reports the cursor in column 1 of the next row, but no lower than 24: row 23 gives
// 24, and rows 24 and 25 give 24 as well, since a new line from either lands there. Row 25 is
// reported as itself while it is not full.
TEST_F(TextScreenTest, CursorRowInRowFullState) {
  const std::vector<std::tuple<int, int, int>> cases = {
      // row, column, cursorRow
      {5, 10, 5}, {5, 81, 6}, {23, 81, 24}, {24, 81, 24}, {25, 81, 24}, {25, 3, 25}};
  for (const auto& [r, c, expected] : cases) {
    at(r, c);
    EXPECT_EQ(run().textScreen.cursorRow(), expected) << r << "," << c;
    EXPECT_EQ(run().textScreen.cursorColumn(), c == 81 ? 1 : c);
  }
}

TEST_F(TextScreenTest, EightyCharactersReportNextRowBeforeNewLine) {
  at(7, 1);
  run().textScreen.printString(std::string(80, 'z'), PrintEnding::Stay);
  EXPECT_EQ(run().textScreen.cursorRow(), 8);
  EXPECT_EQ(run().textScreen.row, 7);  // nothing scrolled or moved yet
}

TEST_F(TextScreenTest, ScrollingMovesWindowOnly) {
  labelRows();
  run().textScreen.moveCursor(25, 1);
  run().textScreen.printString("bottom", PrintEnding::Stay);
  at(24, 1);
  run().textScreen.printString("", PrintEnding::NewLine);
  EXPECT_EQ(row(1), "r2");
  EXPECT_EQ(row(23), "r24");
  EXPECT_EQ(row(24), "");
  EXPECT_EQ(row(25), "bottom");
  // Video memory must show the same move. It counts rows and columns from 0, so the row uncovered
  // at the bottom of the window, 24, is row 23 here.
  EXPECT_EQ(run().machine.video.cellChar(0, 0), 'r');
  EXPECT_EQ(run().machine.video.cellChar(0, 1), '2');
  EXPECT_EQ(run().machine.video.cellAttribute(23, 0), run().textScreen.fillAttribute);
}

// Row 25 lies below the window, so a new line from it goes to the window's last row and scrolls
// the window.
TEST_F(TextScreenTest, NewLineFromRow25GoesToRow24AndScrolls) {
  labelRows();
  run().textScreen.moveCursor(25, 5);
  run().textScreen.printString("", PrintEnding::NewLine);
  EXPECT_EQ(run().textScreen.row, 24);
  EXPECT_EQ(run().textScreen.column, 1);
  EXPECT_EQ(row(1), "r2");
}

TEST_F(TextScreenTest, MoveCursorRefusals) {
  // An empty optional leaves that setting as it is, so the expected row and column fall back to 3,
  // where the cursor was put.
  struct Case {
    std::optional<int16_t> row, column, visible, start, stop;
    bool keyLine;
    bool refused;
  };
  // Row 25 is refused only while the key line is shown. For the cursor shape, 0 and 31 are
  // accepted and 32 is refused; a stop without a start is refused even when small.
  const std::vector<Case> cases = {
      {0, 1, {}, {}, {}, false, true},   {26, 1, {}, {}, {}, false, true},
      {1, 0, {}, {}, {}, false, true},   {1, 81, {}, {}, {}, false, true},
      {-1, 1, {}, {}, {}, false, true},  {256, 1, {}, {}, {}, false, true},
      {25, 1, {}, {}, {}, true, true},   {25, 1, {}, {}, {}, false, false},
      {24, 80, {}, {}, {}, true, false}, {1, 1, 2, {}, {}, false, true},
      {1, 1, 1, 0, 31, false, false},    {1, 1, {}, 32, {}, false, true},
      {1, 1, {}, {}, 5, false, true},    {{}, 40, {}, {}, {}, false, false},
  };
  for (const Case& c : cases) {
    // Sets the fixture up again for each case, since a refusal ends the run it happens in.
    SetUp();
    run().textScreen.keyLineShown = c.keyLine;
    at(3, 3);
    // Holds the error number that ended the run, or nothing if the call went through.
    const auto error =
        endsRun([&] { run().textScreen.moveCursor(c.row, c.column, c.visible, c.start, c.stop); });
    if (c.refused) {
      EXPECT_EQ(error, 5) << c.row.value_or(-99) << "," << c.column.value_or(-99);
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(run().textScreen.row, c.row.value_or(3));
      EXPECT_EQ(run().textScreen.column, c.column.value_or(3));
    }
  }
}

TEST_F(TextScreenTest, KeyLineLabels) {
  run().textScreen.showKeyLine(true);
  std::string expected(80, ' ');
  // Each label takes 8 columns, so key 9 starts at index 64. Key 10 needs two characters, at 72
  // and 73, and is set apart from the loop.
  for (int key = 1; key <= 9; ++key) expected[(key - 1) * 8] = static_cast<char>('0' + key);
  expected[72] = '1';
  expected[73] = '0';
  EXPECT_EQ(run().textScreen.rowText(25), expected);
  run().textScreen.showKeyLine(false);
  EXPECT_EQ(row(25), "");
}

TEST_F(TextScreenTest, ClearScreenRefusesUnknownKinds) {
  for (int16_t how : {-2, 3, 100})
    EXPECT_EQ(endsRun([&] { run().textScreen.clearScreen(how); }), 5);
}

TEST_F(TextScreenTest, ClearScreenBlanksEverythingAndHomes) {
  labelRows();
  // Scrolling never touches row 25, so it gets text of its own to show that clearing reaches it.
  run().textScreen.moveCursor(25, 1);
  run().textScreen.printString("x", PrintEnding::Stay);
  run().textScreen.clearScreen();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(row(r), "") << r;
  EXPECT_EQ(run().textScreen.row, 1);
  EXPECT_EQ(run().textScreen.column, 1);
  run().textScreen.showKeyLine(true);
  run().textScreen.clearScreen();
  EXPECT_EQ(row(25).substr(0, 1), "1");  // the label line is drawn again
}

// The text screen in graphics mode, where each character cell is 8 pixels wide and 14 high and
// text is drawn in colour 7.
class GraphicsTextTest : public TextScreenTest {
 protected:
  void SetUp() override {
    TextScreenTest::SetUp();
    enterGraphicsMode();
    run().graphicsScreen.setColour(7);
  }
  // Counts the pixels in one cell that are not 0. Row 1, column 2 covers x 8 to 15 and y 0 to 13.
  int inkIn(int r, int c) {
    int ink = 0;
    for (int y = (r - 1) * 14; y < r * 14; ++y)
      for (int x = (c - 1) * 8; x < c * 8; ++x) ink += run().machine.video.pixel(x, y) != 0;
    return ink;
  }
};

TEST_F(GraphicsTextTest, GlyphDrawnInForegroundOverCellGround) {
  VideoMemory& video = run().machine.video;
  video.fillPixelRows(0, 14, 12);  // something drawn under row 1
  at(1, 1);
  run().textScreen.printString(" _", PrintEnding::Stay);
  EXPECT_EQ(inkIn(1, 1), 0);  // a space clears its cell
  for (int y = 0; y < 14; ++y)
    for (int x = 8; x < 16; ++x) {
      // Each font byte is one pixel row with its highest bit leftmost: x = 8 tests 0x80 and x = 15
      // tests 0x01. Where the glyph has no pixel the cell must hold 0, not the 12 that lay
      // beneath.
      const bool glyphPixel = kFont8x14['_'][y] & (0x80 >> (x - 8));
      EXPECT_EQ(video.pixel(x, y), glyphPixel ? 7 : 0) << x << "," << y;
    }
  EXPECT_EQ(video.pixel(16, 0), 12);  // the next cell is untouched
}

TEST_F(GraphicsTextTest, ScrollMovesPixelsNotRow25) {
  VideoMemory& video = run().machine.video;
  // Scrolling one text row moves pixels up by 14: y 14 goes to 0 and 330 to 316. Row 25 starts at
  // y 336, so the pixel at 340 must stay.
  video.setPixel(100, 14, 9);   // row 2
  video.setPixel(100, 13, 9);   // row 1, lost
  video.setPixel(200, 340, 4);  // row 25
  video.setPixel(300, 330, 5);  // row 24, moves up
  at(24, 1);
  run().textScreen.printString("", PrintEnding::NewLine);
  EXPECT_EQ(video.pixel(100, 0), 9);
  EXPECT_EQ(video.pixel(100, 13), 0);
  EXPECT_EQ(video.pixel(300, 316), 5);
  EXPECT_EQ(video.pixel(300, 330), 0);
  EXPECT_EQ(video.pixel(200, 340), 4);
}

TEST_F(GraphicsTextTest, ClearScreenErasesRow25PixelsAndRecentres) {
  VideoMemory& video = run().machine.video;
  video.setPixel(5, 345, 15);
  run().graphicsScreen.graphicsCursor = {10, 10};
  run().textScreen.clearScreen();
  EXPECT_EQ(video.pixel(5, 345), 0);
  // The middle of 640 by 350 pixels, which is 80 columns of 8 by 25 rows of 14.
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.x, 320);
  EXPECT_EQ(run().graphicsScreen.graphicsCursor.y, 175);
}

// The fixture has already switched the mode, so this looks only at the state the switch leaves.
TEST_F(GraphicsTextTest, ModeSetStartsGridAtTopLeft) {
  EXPECT_EQ(run().textScreen.row, 1);
  EXPECT_EQ(run().textScreen.column, 1);
  EXPECT_EQ(run().textScreen.fillAttribute, 0);
  EXPECT_EQ(run().textScreen.windowBottom, 24);
}

// A row goes to the transcript when the cursor leaves it, by a new line, a wrap or a scroll.
// Clearing the screen is recorded as a form feed, and flushRow hands over the row still being
// written.
TEST_F(TextScreenTest, TranscriptGetsEveryRowLeft) {
  const std::string path = tempPath("transcript.txt");
  std::string error;
  Recorder& recorder = recorder_;
  // Times come from the machine's clock, which the test advances by hand, so the seconds checked
  // below are exact.
  recorder.setClock(&run().machine.clock);
  ASSERT_TRUE(recorder.openTranscript(path, &error)) << error;
  run().textScreen.clearScreen();
  run().textScreen.printString("one", PrintEnding::NewLine);
  run().machine.clock.advance(1.25);
  run().textScreen.printString("", PrintEnding::NewLine);
  run().textScreen.printString(std::string(85, 'w'), PrintEnding::Stay);  // wraps: row left
  // Joins the 5 characters that wrapped. The transcript shows these two bytes as the symbols ☺ and
  // █.
  run().textScreen.printString("\x01\xDB", PrintEnding::NewLine);
  at(24, 1);
  // The transcript drops the trailing spaces, leaving "last".
  run().textScreen.printString("last  ", PrintEnding::NewLine);  // scrolls
  run().textScreen.printString("pending", PrintEnding::Stay);
  run().textScreen.flushRow();
  recorder.close();

  const auto lines = readTranscript(path);
  const std::vector<std::string> texts = {"\f",      "one",  "",       std::string(80, 'w'),
                                          "wwwww☺█", "last", "pending"};
  ASSERT_EQ(lines.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i].text, texts[i]) << i;
  // A line carries the time its row was left: "one" before the clock moved, the empty row after it
  // had advanced by 1.25.
  EXPECT_DOUBLE_EQ(lines[1].seconds(), 0.0);
  EXPECT_DOUBLE_EQ(lines[2].seconds(), 1.25);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zimbrook
