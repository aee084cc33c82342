/*
 * Builds a video display state in memory, turns it into an 80-column picture of characters and
 * colours with pictureCells, and has TerminalPainter turn pictures into terminal bytes. The cell
 * tests compare pictures with hand-worked characters, braille dots and colours. The painter tests
 * feed the bytes to TerminalModel, a small terminal emulator that fails on input it does not know,
 * and compare its grid with the picture. A painter compares each frame with what it sent before,
 * so one painter and one model must see the same frames in the same order, and a resize comes
 * before the paint that uses it. Seeded generators make the long frame sequences repeatable.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/cell_picture.h"
#include "host/terminal/terminal_charset.h"
#include "host/terminal/terminal_colours.h"
#include "host/terminal/terminal_painter.h"
#include "machine/cp437.h"
#include "machine/font.h"

namespace zimbrook {
namespace {

constexpr int kW = VideoMemory::kWidth;

// EGA colours of the default palette's attributes.
uint32_t attributeColour(int attribute) {
  // Holds only while a state keeps the default palette; the tests that change palette entries
  // spell out their RGB values instead. The attribute indexes the palette unchecked, so it must be
  // a valid one.
  return egaColour(VideoMemory::kDefaultPalette[attribute]);
}

// Gives a display of spaces and attribute 0 pixels for a test to draw on. It lives on the heap
// because it holds the whole pixel and text arrays.
std::unique_ptr<VideoState> blankState(VideoMode mode) {
  auto state = std::make_unique<VideoState>();
  state->mode = mode;
  std::copy(std::begin(VideoMemory::kDefaultPalette), std::end(VideoMemory::kDefaultPalette),
            state->palette);
  std::fill(std::begin(state->pixels), std::end(state->pixels), 0);
  // Text memory is pairs of bytes, character then attribute. 0x07 is light grey on black, so an
  // untouched cell pictures as a space in 0xAAAAAA on 0x000000.
  for (size_t i = 0; i < sizeof state->text; i += 2) {
    state->text[i] = ' ';
    state->text[i + 1] = 0x07;
  }
  return state;
}

// One byte holds one pixel, and nothing is clipped: an x of 640 would land on the first pixel of
// the next line. Values above 15 are stored as given, which the test of high bits needs.
void setPixel(VideoState& s, int x, int y, int attribute) {
  s.pixels[y * kW + x] = static_cast<uint8_t>(attribute);
}

// Draws font glyph `code` into graphics cell (row, column).
void drawGlyph(VideoState& s, int row, int column, uint8_t code, int ink, int paper) {
  // Bit 0x80 of a font byte is the leftmost pixel, so 0x80 >> x walks left to right. Ink and paper
  // are both written, so the glyph replaces whatever the 8 by 14 cell held. Cell (1, 2) starts at
  // pixel x 16, y 14.
  for (int y = 0; y < kGlyphHeight; ++y)
    for (int x = 0; x < kGlyphWidth; ++x)
      setPixel(s, column * 8 + x, row * 14 + y, (kFont8x14[code][y] & (0x80 >> x)) ? ink : paper);
}

// The picture is a flat array of 80 cells a row, so (2, 3) is cell 163. There is no range check.
TerminalCell cellAt(const CellPicture& cells, int row, int column) {
  return cells[row * kCellColumns + column];
}

// Runs the code page backwards by trying all 256 codes and takes the lowest that matches. Codes
// may share a bitmap, so callers compare bitmaps and not the code returned here.
std::optional<uint8_t> cp437Of(char32_t glyph) {
  for (int code = 0; code < 256; ++code)
    if (cp437ToUnicode(static_cast<uint8_t>(code)) == glyph) return static_cast<uint8_t>(code);
  return std::nullopt;
}

// ---- The cells of the text display ----

TEST(TerminalCells, TextCellsShowTheirCharacterInTheirAttributeColours) {
  struct Case {
    uint8_t ch, attribute;
    char32_t glyph;
    uint32_t foreground, background;
  };
  // The low half of the attribute is the foreground and the high half the background. 0x1E is 14
  // on 1, yellow on blue; 0xC0 is 0 on 12, black on bright red.
  const Case cases[] = {
      {'A', 0x1E, U'A', 0xFFFF55, 0x0000AA},
      {0x00, 0x07, U' ', 0xAAAAAA, 0x000000},
      {0x01, 0x4F, U'\u263A', 0xFFFFFF, 0xAA0000},
      {0xDB, 0x06, U'\u2588', 0xAA5500, 0x000000},
      // The top bit of the attribute is a bright background, not a blink.
      {'z', 0xC0, U'z', 0x000000, 0xFF5555},
  };
  auto state = blankState(VideoMode::Text80x25);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // With 80 cells to a row, cell 81 * i is row i, column i. For i = 2 that is cell 162, bytes
    // 324 and 325.
    state->text[2 * (i * 81)] = cases[i].ch;  // down a diagonal
    state->text[2 * (i * 81) + 1] = cases[i].attribute;
  }
  CellPicture cells;
  pictureCells(*state, cells);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i * 81],
              (TerminalCell{cases[i].glyph, cases[i].foreground, cases[i].background}));
  }
  // Cell 1 lies beside the first case and was not written, so it shows that a case changes its own
  // cell only.
  EXPECT_EQ(cells[1], (TerminalCell{U' ', 0xAAAAAA, 0x000000}));
}

TEST(TerminalCells, TextColoursFollowThePalette) {
  auto state = blankState(VideoMode::Text80x25);
  state->text[0] = 'Q';
  // Foreground 1 on background 2, the two palette entries changed below. Their default colours
  // would give blue on green, so a picture that ignored the palette would fail.
  state->text[1] = 0x21;
  state->palette[1] = 0x3F;  // blue shows white
  state->palette[2] = 0x04;  // green shows red
  CellPicture cells;
  pictureCells(*state, cells);
  EXPECT_EQ(cells[0], (TerminalCell{U'Q', 0xFFFFFF, 0xAA0000}));
}

// ---- The cells of the graphics display ----

TEST(TerminalCells, GlyphsInTwoColoursAreTheirCharacters) {
  struct Case {
    uint8_t code;
    int ink, paper;
    TerminalCell expected;
  };
  // The expected foreground and background need not be the ink and paper drawn. For 0xDF in 1 on
  // 15, each colour has 56 pixels, so the lower attribute, 1, is the background. The ink is then
  // the 15 in the lower half, which is the character of 0xDC.
  const Case cases[] = {
      {'A', 15, 1, {U'A', 0xFFFFFF, 0x0000AA}},
      {'A', 1, 15, {U'A', 0x0000AA, 0xFFFFFF}},  // inverse
      {'g', 14, 6, {U'g', 0xFFFF55, 0xAA5500}},
      {0x01, 12, 0, {U'\u263A', 0xFF5555, 0x000000}},
      {0xB1, 7, 8, {U'\u2592', 0xAAAAAA, 0x555555}},
      // Glyphs that are each other's inverse: the background is the more
      // common colour, the lower attribute when they are even.
      {0x07, 15, 1, {U'\u2022', 0xFFFFFF, 0x0000AA}},
      {0x08, 15, 1, {U'\u2022', 0x0000AA, 0xFFFFFF}},
      {0xDC, 15, 1, {U'\u2584', 0xFFFFFF, 0x0000AA}},
      {0xDF, 1, 15, {U'\u2584', 0xFFFFFF, 0x0000AA}},
      {0xDD, 2, 4, {U'\u2590', 0xAA0000, 0x00AA00}},
  };
  auto state = blankState(VideoMode::Ega640x350);
  // The cases go down a diagonal, three columns apart, so that no glyph overwrites another and a
  // mix-up of row and column shows.
  for (size_t i = 0; i < std::size(cases); ++i)
    drawGlyph(*state, static_cast<int>(i % 25), static_cast<int>(3 * i), cases[i].code,
              cases[i].ink, cases[i].paper);
  CellPicture cells;
  pictureCells(*state, cells);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cellAt(cells, static_cast<int>(i % 25), static_cast<int>(3 * i)), cases[i].expected);
  }
}

// Draws the 256 codes in reading order, 80 to a row, so code 200 is at row 2, column 40. Some
// glyphs share a bitmap or are the inverse of another, so the check is that the character shown
// would draw the same pixels, not that it has the same code.
TEST(TerminalCells, EveryGlyphOfTheFontIsRecognised) {
  auto state = blankState(VideoMode::Ega640x350);
  for (int code = 0; code < 256; ++code)
    drawGlyph(*state, code / 80, code % 80, static_cast<uint8_t>(code), 15, 1);
  CellPicture cells;
  pictureCells(*state, cells);
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const TerminalCell cell = cellAt(cells, code / 80, code % 80);
    const auto& bitmap = kFont8x14[code];
    // Judged by bitmap and not by code, so that any code drawn like code 0 or like the full block
    // counts.
    const bool blank = bitmap == kFont8x14[0], full = bitmap == kFont8x14[0xDB];
    if (blank || full) {
      // A cell of one colour has no shape to recognise. It comes out as a space with that colour
      // as both foreground and background: white for the full block, blue for a blank.
      const uint32_t colour = full ? 0xFFFFFF : 0x0000AA;
      EXPECT_EQ(cell, (TerminalCell{U' ', colour, colour}));
      continue;
    }
    const auto shown = cp437Of(cell.glyph);
    // Stops here if the glyph is outside the code page, braille for example, because the bitmap
    // checks below dereference the result.
    ASSERT_TRUE(shown.has_value());
    // White ink means the glyph was taken as drawn. Otherwise more than half, or an even share, of
    // the pixels led to the colours being swapped, and each font line of the character shown must
    // be the complement of the line drawn.
    if (cell.foreground == 0xFFFFFF) {
      EXPECT_EQ(cell.background, 0x0000AAu);
      EXPECT_EQ(kFont8x14[*shown], bitmap);
    } else {
      EXPECT_EQ(cell, (TerminalCell{cell.glyph, 0x0000AA, 0xFFFFFF}));
      for (int y = 0; y < kGlyphHeight; ++y) EXPECT_EQ(kFont8x14[*shown][y], bitmap[y] ^ 0xFF);
    }
  }
}

TEST(TerminalCells, OneColourIsASpaceOnIt) {
  auto state = blankState(VideoMode::Ega640x350);
  // Pixel rows 14 to 27 and columns 8 to 15 are exactly cell (1, 1). A cell boundary off by one
  // would mix in black and end the single colour.
  for (int y = 14; y < 28; ++y)
    for (int x = 8; x < 16; ++x) setPixel(*state, x, y, 5);
  // High bits of a pixel are not part of its attribute.
  for (int y = 28; y < 42; ++y)
    for (int x = 8; x < 16; ++x) setPixel(*state, x, y, 0x13);
  CellPicture cells;
  pictureCells(*state, cells);
  EXPECT_EQ(cellAt(cells, 1, 1), (TerminalCell{U' ', 0xAA00AA, 0xAA00AA}));
  // 0x13 keeps only its low four bits, 3, which is cyan, 0x00AAAA.
  EXPECT_EQ(cellAt(cells, 2, 1), (TerminalCell{U' ', 0x00AAAA, 0x00AAAA}));
  EXPECT_EQ(cellAt(cells, 0, 0), (TerminalCell{U' ', 0x000000, 0x000000}));
}

TEST(TerminalCells, OtherCellsAreBrailleOfTheirPixels) {
  struct Pixel {
    int x, y, attribute;
  };
  struct Case {
    const char* what;
    std::vector<Pixel> pixels;  // over attribute 0
    char32_t glyph;
    uint32_t foreground, background;
  };
  // A braille character has two columns of four dots. The left column's bits are 0x01, 0x02, 0x04,
  // 0x40 from the top and the right's 0x08, 0x10, 0x20, 0x80. Each dot stands for 4 pixels across
  // and pixel rows 0-2, 3-6, 7-9 or 10-13. Pixel (5, 5) is in the right half and second band,
  // hence 0x10. In the last case the pixel of colour 3 still lights its dot, though the ink is 9.
  const Case cases[] = {
      {"a dot in each corner band",
       {{1, 1, 4}, {6, 13, 4}, {5, 5, 4}},
       U'\u2800' + (0x01 | 0x80 | 0x10),
       0xAA0000,
       0x000000},
      {"band edges: rows 2, 3, 6, 7, 9, 10",
       {{0, 2, 2}, {4, 3, 2}, {3, 6, 2}, {7, 7, 2}, {0, 9, 2}, {0, 10, 2}},
       U'\u2800' + (0x01 | 0x10 | 0x02 | 0x20 | 0x04 | 0x40),
       0x00AA00,
       0x000000},
      {"the most common other colour is the ink",
       {{0, 0, 9}, {1, 0, 9}, {7, 13, 3}},
       U'\u2800' + (0x01 | 0x80),
       0x5555FF,
       0x000000},
  };
  auto state = blankState(VideoMode::Ega640x350);
  // Case i has graphics cell (0, i) to itself, eight pixels further right each time.
  for (size_t i = 0; i < std::size(cases); ++i)
    for (const Pixel& p : cases[i].pixels)
      setPixel(*state, static_cast<int>(i) * 8 + p.x, p.y, p.attribute);
  CellPicture cells;
  pictureCells(*state, cells);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cellAt(cells, 0, static_cast<int>(i)),
              (TerminalCell{cases[i].glyph, cases[i].foreground, cases[i].background}));
  }
}

TEST(TerminalCells, BrailleBackgroundIsTheMostCommonColour) {
  auto state = blankState(VideoMode::Ega640x350);
  // Three colours: 15 on the left half's top 7 rows (28 pixels), a bar of
  // 14 on the last two rows (16), the rest 1 (68).
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 8; ++x) setPixel(*state, x, y, y >= 12 ? 14 : (x < 4 && y < 7) ? 15 : 1);
  // Mostly ink: the background flips to it and the dots to the rest.
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 8; ++x) setPixel(*state, 8 + x, y, (x == 0 && y == 0) ? 1 : 4);
  CellPicture cells;
  pictureCells(*state, cells);
  // Colour 15 covers rows 0-6 of the left half, the bands of 0x01 and 0x02; colour 14 covers rows
  // 12-13, within the band of 0x40 and 0x80. Both light dots, but the one foreground is 15, which
  // has 28 pixels against 16.
  EXPECT_EQ(cellAt(cells, 0, 0),
            (TerminalCell{U'\u2800' + (0x01 | 0x02 | 0x40 | 0x80), 0xFFFFFF, 0x0000AA}));
  // One pixel of 1 among 111 of 4: colour 4 becomes the background and the single pixel the top
  // left dot.
  EXPECT_EQ(cellAt(cells, 0, 1), (TerminalCell{U'\u2801', 0x0000AA, 0xAA0000}));
}

// All sixteen attributes occur in one cell, so a count that gave up after a few colours would pick
// the wrong pair.
TEST(TerminalCells, EveryAttributeOfANoisyCellCounts) {
  // Pixels in reading order: 20 of 5 (rows 0-1 and the left of row 2), 20
  // of 9, 19 of 3, then the other 13 attributes in turn, 4 or 5 each.
  std::vector<int> attributes(20, 5);
  attributes.insert(attributes.end(), 20, 9);
  attributes.insert(attributes.end(), 19, 3);
  const int others[] = {0, 1, 2, 4, 6, 7, 8, 10, 11, 12, 13, 14, 15};
  // Fills the cell up to its 112 pixels. The first three groups take 59, so 53 are left for 13
  // attributes, four each and a fifth for the first one.
  for (int i = 0; attributes.size() < 112; ++i) attributes.push_back(others[i % 13]);
  auto state = blankState(VideoMode::Ega640x350);
  // Cell (2, 2) starts at pixel (16, 28); p runs through it eight pixels to a line.
  for (int p = 0; p < 112; ++p) setPixel(*state, 16 + p % 8, 28 + p / 8, attributes[p]);
  CellPicture cells;
  pictureCells(*state, cells);
  // 5 and 9 tie: the lower is the background, the other the ink.
  EXPECT_EQ(cellAt(cells, 2, 2), (TerminalCell{U'\u28FE', attributeColour(9), attributeColour(5)}));
}

TEST(TerminalCells, CursorBarOverAGlyphIsBraille) {
  auto state = blankState(VideoMode::Ega640x350);
  // Black, white and the yellow bar make three colours, so the cell can no longer match a font
  // glyph, which needs two.
  drawGlyph(*state, 3, 10, 'H', 15, 0);
  for (int y = 12; y < 14; ++y)
    for (int x = 0; x < 8; ++x) setPixel(*state, 80 + x, 3 * 14 + y, 14);
  CellPicture cells;
  pictureCells(*state, cells);
  const TerminalCell cell = cellAt(cells, 3, 10);
  // The range is asserted first because the subtraction below means dots only for a braille
  // character.
  ASSERT_GE(cell.glyph, U'\u2800');
  ASSERT_LE(cell.glyph, U'\u28FF');
  const unsigned dots = cell.glyph - U'\u2800';
  // The bar is on pixel rows 12 and 13, inside the bottom band of rows 10-13, so both bottom dots
  // must be lit whatever the letter lights above.
  EXPECT_EQ(dots & 0xC0, 0xC0u) << "the bar's dots";
  EXPECT_EQ(cell.background, 0x000000u);
  EXPECT_EQ(cell.foreground, 0xFFFFFFu);
}

TEST(TerminalCells, GraphicsColoursFollowThePalette) {
  auto state = blankState(VideoMode::Ega640x350);
  drawGlyph(*state, 0, 0, 'A', 15, 1);
  // One pixel in the cell right of the letter makes it braille, so the palette change is checked
  // on a recognised glyph, a braille cell and an empty cell.
  setPixel(*state, 8, 0, 1);
  CellPicture before, after;
  pictureCells(*state, before);
  state->palette[1] = 0x3C;  // bright red
  state->palette[0] = 0x02;  // green
  // The pixels hold attributes, not colours, so a second call with the same pixels must give the
  // same glyphs in new colours.
  pictureCells(*state, after);
  EXPECT_EQ(after[0], (TerminalCell{U'A', before[0].foreground, 0xFF5555}));
  EXPECT_EQ(after[1], (TerminalCell{before[1].glyph, 0xFF5555, 0x00AA00}));
  // Attribute 0 is looked up in the palette too. With entry 0 green, an empty cell is green and
  // not black.
  EXPECT_EQ(after[2], (TerminalCell{U' ', 0x00AA00, 0x00AA00}));
}

// ---- The picture in 24 rows ----

// Text display row r starts with the letter 'A' + r.
std::unique_ptr<VideoState> letteredText() {
  // The letters run from 'A' in row 0 to 'Y' in row 24, so the first column of a picture tells
  // which display rows it shows.
  auto state = blankState(VideoMode::Text80x25);
  for (int r = 0; r < kCellRows; ++r)
    state->text[2 * r * kCellColumns] = static_cast<uint8_t>('A' + r);
  return state;
}

TEST(TerminalCells, TwentyFourTextRowsFollowTheCursor) {
  struct Case {
    int cursorRow;
    bool shown;
    int first;  // the display row at the picture's top
  };
  // The view moves down by one only for a cursor on row 24. The last case has it hidden there and
  // the view still moves, so the cursor's position decides and not its visibility.
  const Case cases[] = {{0, true, 0}, {12, false, 0}, {23, true, 0}, {24, true, 1}, {24, false, 1}};
  auto state = letteredText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursorRow * 10 + c.shown);
    state->cursor = {c.shown, static_cast<uint8_t>(c.cursorRow), 7, 11, 12};
    CellPicture cells;
    const PictureRows rows = pictureCells(*state, cells, kShortCellRows);
    // A first row and no merged row, shown by -1: text loses a row at the top or bottom and is not
    // squeezed.
    EXPECT_EQ(rows, (PictureRows{kShortCellRows, c.first, -1}));
    for (int r = 0; r < kShortCellRows; ++r)
      EXPECT_EQ(cellAt(cells, r, 0).glyph, U'A' + c.first + r) << r;
    // The picture array has room for 25 rows at either height. With 24 in use the last must hold
    // default cells, not what an earlier picture left.
    EXPECT_EQ(cellAt(cells, kShortCellRows, 0), TerminalCell{}) << "past the picture";
    // The row map turns a display row into a picture row: with first row 1, display row 24 is
    // picture row 23.
    EXPECT_EQ(rows.of(c.cursorRow), c.cursorRow - c.first);
    const auto cursor = pictureCursor(*state, rows);
    EXPECT_EQ(cursor.has_value(), c.shown);
    if (cursor) {
      EXPECT_EQ(*cursor, (TerminalCursor{c.cursorRow - c.first, 7}));
    }

    // All 25 rows where there is room for them.
    const PictureRows whole = pictureCells(*state, cells);
    // A default PictureRows is the whole display, and the cursor's row has no effect on it.
    EXPECT_EQ(whole, PictureRows{});
    EXPECT_EQ(cellAt(cells, 24, 0).glyph, U'Y');
  }
}

// Draws `text` from graphics cell (row, column), white on black.
void drawText(VideoState& s, int row, int column, std::string_view text) {
  // Characters serve directly as font codes, which is right for the ASCII texts used here. Text
  // must end by column 79, as nothing clips it.
  for (size_t i = 0; i < text.size(); ++i)
    drawGlyph(s, row, column + static_cast<int>(i), static_cast<uint8_t>(text[i]), 15, 0);
}

std::string rowText(const CellPicture& cells, int row) {
  std::string s;
  for (int c = 0; c < kCellColumns; ++c) appendUtf8(s, cellAt(cells, row, c).glyph);
  // On a row of spaces find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is an
  // empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// Where rows all of one colour are, one goes: the one whose neighbour
// loses least of its colour, the lowest of equals. The rest, text and
// drawing, shows as in 25 rows.
TEST(TerminalCells, TwentyFourGraphicsRowsDropARowOfOneColour) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> rowColours;  // rows filled with one attribute
    int merged;
  };
  // The merged value is the upper row of the pair that shares one picture row. In the first case
  // black row 24 goes and the pair is 23 and 24. In the third, blue row 24 would cost its
  // neighbour its black, so row 10 goes instead. In the last, rows 20 and 21 are the same blue, so
  // nothing is lost by dropping one.
  const Case cases[] = {
      {"the lowest of several black rows", {{4, 0}, {24, 0}}, 23},
      {"one in the middle", {{10, 0}}, 10},
      {"a black row before a blue one under black ones", {{10, 0}, {24, 1}}, 10},
      {"two blue rows together before a black row", {{6, 0}, {20, 1}, {21, 1}}, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto state = blankState(VideoMode::Ega640x350);
    // Every row holds something on black: a line of text, then a dot.
    drawText(*state, 0, 0, "Hello.  Testing, testing, 123.");
    // Row r gets its dot in cell column r, a different column each time, so a row shown in the
    // wrong place differs from the right one.
    for (int r = 1; r < kCellRows; ++r) setPixel(*state, 8 * r + 3, 14 * r + 5, 12);
    for (const auto& [row, attribute] : c.rowColours)
      for (int y = 14 * row; y < 14 * row + 14; ++y)
        for (int x = 0; x < kW; ++x) setPixel(*state, x, y, attribute);
    CellPicture whole, cells;
    pictureCells(*state, whole);
    const PictureRows rows = pictureCells(*state, cells, kShortCellRows);
    EXPECT_EQ(rows, (PictureRows{kShortCellRows, 0, c.merged}));
    EXPECT_EQ(rowText(cells, 0), "Hello.  Testing, testing, 123.");
    // The dropped row is one of one colour; every other row is as it was.
    const int dropped = std::find_if(c.rowColours.begin(), c.rowColours.end(), [&](auto rc) {
                          return rc.first == c.merged || rc.first == c.merged + 1;
                        })->first;
    // r counts display rows and p picture rows. They agree until the dropped row and then differ
    // by one: with row 10 dropped, display row 11 is picture row 10.
    for (int r = 0, p = 0; r < kCellRows; ++r) {
      if (r == dropped) continue;
      for (int col = 0; col < kCellColumns; ++col)
        ASSERT_EQ(cellAt(cells, p, col), cellAt(whole, r, col)) << "row " << r << " col " << col;
      EXPECT_EQ(rows.of(r), p);
      ++p;
    }
  }
}

// No row of one colour: two rows become one row of braille, 7 pixel rows
// to a dot, the pair with the least drawing in it, text counting more.
// Every pixel drawn still shows as a dot where it is.
TEST(TerminalCells, TwentyFourGraphicsRowsMergeTheLeastIntoBraille) {
  auto state = blankState(VideoMode::Ega640x350);
  drawText(*state, 0, 0, "Hello.  Testing, testing, 123.");
  drawText(*state, 12, 10, "Press a key.");
  // A dot on every pixel row but the text's: 14 in 14 cells to a row of cells.
  std::vector<std::pair<int, int>> dots;
  // Steps of 37 pixels, wrapped at 640, spread the dots over the width, so each lies in a
  // different cell from its neighbours on the lines above and below.
  for (int y = kGlyphHeight; y < VideoMemory::kHeight; ++y) {
    // Row 12 holds text, and a stray dot would stop its glyph from being recognised.
    if (y / kGlyphHeight == 12) continue;
    dots.push_back({y * 37 % kW, y});
    setPixel(*state, y * 37 % kW, y, 1);
  }
  CellPicture cells;
  const PictureRows rows = pictureCells(*state, cells, kShortCellRows);
  EXPECT_EQ(rows.merged, 23) << "the lowest of the least, not the text's (fewer cells)";
  EXPECT_EQ(rowText(cells, 0), "Hello.  Testing, testing, 123.");
  EXPECT_EQ(rowText(cells, 12), "          Press a key.");
  // Which of the four braille bands each of a normal cell's 14 pixel rows belongs to.
  static constexpr int kBandOfLine[kGlyphHeight] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};
  // Indexed by half of the cell, left then right, and then by band from the top.
  static constexpr unsigned kDot[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  int missing = 0;
  for (const auto& [x, y] : dots) {
    const int p = rows.of(y / kGlyphHeight);
    // A merged row covers 28 pixel rows, seven to a band. For y = 349 on picture row 23 that is
    // (349 - 322) / 7 = 3, the bottom band. Counting from p * 14 works because the rows above the
    // merged one are not shifted.
    const int band = p == rows.merged ? (y - p * kGlyphHeight) / 7 : kBandOfLine[y % kGlyphHeight];
    const TerminalCell cell = cellAt(cells, p, x / kGlyphWidth);
    const bool shown = cell.glyph >= U'\u2800' && cell.glyph <= U'\u28FF' &&
                       ((cell.glyph - U'\u2800') & kDot[x % 8 / 4][band]) != 0;
    // Reports the first three missing pixels but counts them all, so a widespread failure stays
    // readable.
    if (!shown && ++missing <= 3) ADD_FAILURE() << "the pixel at " << x << "," << y;
  }
  EXPECT_EQ(missing, 0);
  // Pixel 113 is in cell column 14, one pixel in from its left edge, so the dot is bottom left,
  // 0x40. No other pixel of the pair falls in that cell.
  EXPECT_EQ(cellAt(cells, 23, 14),
            (TerminalCell{U'\u2840', attributeColour(1), attributeColour(0)}))
      << "the dot at 113,349, on the merged row's last pixel row";
}

// ---- The line editor's cursor on the graphics display ----

// The cursor exclusive-ored into a glyph is taken out again: the cell
// shows the glyph, and the terminal's cursor sits on it in the nearest
// shape.
TEST(TerminalCells, TheEditorsCursorLeavesItsGlyphToTheTerminalsCursor) {
  using Shape = TerminalCursor::Shape;
  struct Case {
    uint8_t code;
    int ink, paper;
    uint8_t cursorInk, startLine, stopLine;
    Shape shape;
  };
  // Exclusive-or with the cursor's ink swaps ink and paper only when they are that ink and 0: 15
  // becomes 0 and 0 becomes 15. With 'g' in 14 on 1 the same cursor turns 14 into 0 and 1 into 15,
  // two colours the glyph does not have.
  const Case cases[] = {
      {'u', 15, 0, 15, 7, 13, Shape::Block},     // insert mode: the lower half
      {'u', 15, 0, 15, 0, 13, Shape::Block},     // overwrite mode: all of it
      {'g', 14, 1, 14, 7, 13, Shape::Block},     // on a colour
      {'W', 2, 0, 9, 11, 12, Shape::Underline},  // another ink: three colours
      {0xDB, 7, 0, 7, 7, 13, Shape::Block},      // over a full block
      {' ', 7, 4, 7, 12, 13, Shape::Underline},  // over a space
      {'e', 12, 1, 15, 0, 6, Shape::Block},      // the top half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " lines " << int{c.startLine}
                                    << "-" << int{c.stopLine});
    auto state = blankState(VideoMode::Ega640x350);
    // The same glyph in the next cell, the cursor's pixels over both, only
    // one of them the editor's.
    for (const int column : {7, 8}) {
      drawGlyph(*state, 3, column, c.code, c.ink, c.paper);
      for (int y = c.startLine; y <= c.stopLine; ++y)
        for (int x = 0; x < 8; ++x) {
          uint8_t& pixel = state->pixels[(3 * 14 + y) * kW + column * 8 + x];
          pixel ^= c.cursorInk;
        }
    }
    // Only column 7 is declared to hold the cursor. Column 8 has identical pixels, so it shows
    // what the cell looks like when nothing is taken out.
    state->graphicsCursor = {true, 3, 7, c.startLine, c.stopLine, c.cursorInk};
    CellPicture cells, bare;
    const PictureRows rows = pictureCells(*state, cells);
    const TerminalCell glyph{cp437ToUnicode(c.code), attributeColour(c.ink),
                             attributeColour(c.paper)};
    const TerminalCell cell = cellAt(cells, 3, 7);
    // With the cursor removed, a space is all paper and a full block all ink. Each is a cell of
    // one colour and so pictures as a space on it.
    if (c.code == ' ')
      EXPECT_EQ(cell, (TerminalCell{U' ', glyph.background, glyph.background}));
    else if (c.code == 0xDB)
      EXPECT_EQ(cell, (TerminalCell{U' ', glyph.foreground, glyph.foreground}));
    else
      EXPECT_EQ(cell, glyph);
    EXPECT_NE(cellAt(cells, 3, 8), cell) << "the other stays as its pixels are";
    EXPECT_EQ(pictureCursor(*state, rows), (TerminalCursor{3, 7, c.shape}));

    // Undrawn: neither the cursor nor anything taken out.
    state->graphicsCursor = {};
    // Goes to a second picture so that the first is still there to compare with. With no cursor
    // declared, column 7 must now look as column 8 did.
    pictureCells(*state, bare);
    EXPECT_EQ(cellAt(bare, 3, 7), cellAt(cells, 3, 8));
    EXPECT_EQ(pictureCursor(*state, rows), std::nullopt);
  }
}

// The text display's hardware cursor in the terminal's shapes.
TEST(TerminalCells, HardwareCursorShapes) {
  using Shape = TerminalCursor::Shape;
  struct Case {
    uint8_t startLine, stopLine;
    Shape shape;
  };
  // Lines are counted from start to stop inclusive. 7 to 13 is seven of 14, half the cell, and
  // gives a block; 8 to 13 is six and gives an underline.
  const Case cases[] = {
      {11, 12, Shape::Underline},  // the usual underline
      {7, 13, Shape::Block},       // the insert cursor: half the cell
      {0, 13, Shape::Block},      {8, 13, Shape::Underline},
      {12, 11, Shape::Underline},  // start past stop: no lines
  };
  auto state = blankState(VideoMode::Text80x25);
  for (const Case& c : cases) {
    state->cursor = {true, 4, 9, c.startLine, c.stopLine};
    // A default PictureRows maps each display row to itself, so only the shape is in question
    // here.
    EXPECT_EQ(pictureCursor(*state, PictureRows{}), (TerminalCursor{4, 9, c.shape}))
        << int{c.startLine} << "-" << int{c.stopLine};
  }
}

// ---- Colours ----

TEST(TerminalColours, DepthFromTheEnvironment) {
  struct Case {
    const char* colorterm;
    int colours;
    ColourDepth depth;
  };
  // The two known values of the first argument win over the colour count, even a count of 8. With
  // other values, an empty one or none, the count decides: 256 or more gives the palette and 88
  // falls back to 16 colours. A huge count alone does not give true colour.
  const Case cases[] = {
      {"truecolor", 8, ColourDepth::TrueColour},  {"24bit", 256, ColourDepth::TrueColour},
      {nullptr, 256, ColourDepth::Palette256},    {"", 88, ColourDepth::Ansi16},
      {"yes", 16777216, ColourDepth::Palette256}, {nullptr, 8, ColourDepth::Ansi16},
  };
  for (const Case& c : cases)
    EXPECT_EQ(colourDepthFor(c.colorterm, c.colours), c.depth)
        << (c.colorterm ? c.colorterm : "(none)") << " " << c.colours;
}

TEST(TerminalColours, DefaultEgaColoursAreTheirAnsiTwins) {
  // Attribute order (blue before red) against ANSI's (red before blue).
  const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  // Swapping bits 0 and 2 of the attribute and keeping bit 3 gives the ANSI number: attribute 1,
  // blue, is 4 and attribute 12, bright red, is 9.
  for (int a = 0; a < 16; ++a) EXPECT_EQ(nearestAnsi16(attributeColour(a)), ansi[a]) << a;
  EXPECT_EQ(nearestAnsi16(0x101010), 0);
  EXPECT_EQ(nearestAnsi16(0xC00000), 1);
  // Close to the halfway point between the greys: 0x7F is 42 from 0x55 and 43 from 0xAA, so dark
  // grey, 8, wins.
  EXPECT_EQ(nearestAnsi16(0x7F7F7F), 8);
}

TEST(TerminalColours, NearestOfThe256) {
  struct Case {
    uint32_t rgb;
    int index;
  };
  // Entries from 16 are a cube of six levels, 0, 95, 135, 175, 215 and 255, and from 232 a ramp of
  // greys at 8, 18, 28 and so on. 0x5F87AF is levels 1, 2, 3, so 16 + 36 + 12 + 3 = 67. 0x555555
  // is 85, nearest to the grey 88, entry 240.
  const Case cases[] = {
      {0x000000, 16},  {0xFFFFFF, 231}, {0xFF0000, 196}, {0x5F87AF, 67},  {0xAA0000, 124},
      {0x808080, 244}, {0x080808, 232}, {0xEEEEEE, 255}, {0x555555, 240}, {0x0000AA, 19},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestPalette256(c.rgb), c.index) << std::hex << c.rgb;
}

TEST(TerminalColours, SequencesSetBothColoursAtOnce) {
  struct Case {
    ColourDepth depth;
    uint32_t fg, bg;
    const char* sequence;
  };
  // Foreground and background share one sequence, foreground first. In 16 colours the bright half
  // has its own codes: 0xFFFF55 is colour 11, sent as 90 + 3, and 0x555555 is colour 8, sent as
  // 100.
  const Case cases[] = {
      {ColourDepth::TrueColour, 0xAA5500, 0x0000FF, "\x1b[38;2;170;85;0;48;2;0;0;255m"},
      {ColourDepth::Palette256, 0xFFFFFF, 0x000000, "\x1b[38;5;231;48;5;16m"},
      {ColourDepth::Ansi16, 0xAAAAAA, 0x0000AA, "\x1b[37;44m"},
      {ColourDepth::Ansi16, 0xFFFF55, 0x555555, "\x1b[93;100m"},
  };
  for (const Case& c : cases) {
    // The leading x shows that the sequence is added to the string and does not replace it.
    std::string out = "x";
    appendColours(out, c.depth, c.fg, c.bg);
    EXPECT_EQ(out, std::string("x") + c.sequence);
  }
}

// ---- The painter ----

// A terminal, as far as the painter drives it: cursor placement and
// motion, SGR colours and reverse video, erasing, the cursor's visibility
// and shape, and UTF-8 text with autowrap off; or, told to, Latin-1 text,
// where 0x80-0x9F are C1 controls, with the VT100 line-drawing set as G1
// (SO and SI) or G0 (ESC ( 0 and ESC ( B). Anything else it is sent fails
// the test.
class TerminalModel {
 public:
  // The kind is kept beside the value because the terminal's default, palette entry 0 and RGB
  // black would otherwise all compare as 0. The margin checks depend on telling them apart.
  struct Colour {
    enum class Kind : uint8_t { Default, Indexed, Rgb } kind = Kind::Default;
    uint32_t value = 0;
    bool operator==(const Colour&) const = default;
  };
  struct Cell {
    // In Latin-1, a character of the line-drawing set is kLineDrawing plus
    // its byte.
    char32_t glyph = U' ';
    Colour foreground, background;
    // Reverse video is recorded as sent and the colours are left unswapped, so a test can see
    // which of the two the painter used.
    bool reverse = false;
  };
  // In a private range of Unicode, so a line-drawing character cannot be mistaken for a letter
  // with the same byte: 'q' in that set is 0xF071.
  static constexpr char32_t kLineDrawing = 0xF000;

  TerminalModel(int columns, int rows) { resize(columns, rows); }

  // Empties the grid, so after a resize a cell the painter fails to send again shows up as wrong.
  // The cursor is pulled inside the new size; colours, character sets and counters carry on.
  void resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    grid_.assign(static_cast<size_t>(columns * rows), Cell{});
    row_ = std::min(row_, rows - 1);
    column_ = std::min(column_, columns - 1);
    pendingWrap_ = false;
  }

  // Must come before the first feed, because it changes how bytes from 0x80 up and the shift
  // controls are read. There is no way back to UTF-8.
  void takeLatin1() { latin1_ = true; }
  // The shift flag picks G0 or G1, and each remembers whether it holds the line-drawing set.
  bool inLineDrawing() const { return lineDrawingSet_[shifted_]; }

  // Takes the bytes of one or more frames and acts on them in order. Colours, cursor and character
  // sets last from call to call, but a sequence or character must be whole within one call, or the
  // test fails.
  void feed(std::string_view bytes) {
    // The loop does not advance by itself: each branch moves i by at least one byte, even on bad
    // input, so it ends.
    for (size_t i = 0; i < bytes.size();) {
      const auto b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1B) {
        i = sequence(bytes, i);
      } else if (latin1_ && (b == 0x0E || b == 0x0F)) {
        shifted_ = b == 0x0E;
        ++i;
      } else if (b < 0x20 || b == 0x7F) {
        // Line feeds and carriage returns count as failures too: the painter has to place text
        // with cursor sequences. In UTF-8 the shift controls also end up here.
        ADD_FAILURE() << "control byte " << int{b} << " at " << i;
        ++i;
      } else {
        i = text(bytes, i);
      }
    }
  }

  const Cell& at(int row, int column) const { return grid_[row * columns_ + column]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursorVisible() const { return cursorVisible_; }
  int cursorShape() const { return cursorShape_; }
  // Counts over the model's whole life, through clears and resizes. A test that wants one frame's
  // count takes the difference.
  int charactersWritten() const { return written_; }
  int clears() const { return clears_; }

  // The text of a row, trailing spaces dropped, as UTF-8.
  std::string rowText(int row) const {
    std::string s;
    for (int c = 0; c < columns_; ++c) appendUtf8(s, at(row, c).glyph);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }

 private:
  // Reads one escape sequence starting at i and returns the index after it. On an unknown escape
  // it skips only the escape byte, so what follows is read as text.
  size_t sequence(std::string_view bytes, size_t i) {
    if (latin1_ && i + 2 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')') &&
        (bytes[i + 2] == '0' || bytes[i + 2] == 'B')) {
      // '(' sets G0 and ')' sets G1; '0' is the line-drawing set and 'B' plain text. This changes
      // what a set holds, not which one is in use.
      lineDrawingSet_[bytes[i + 1] == ')'] = bytes[i + 2] == '0';
      return i + 3;
    }
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "unknown escape at " << i;
      return i + 1;
    }
    i += 2;
    bool privateMode = false;
    if (i < bytes.size() && bytes[i] == '?') {
      privateMode = true;
      ++i;
    }
    std::vector<int> params;
    // -1 marks a parameter left out, which is not the same as 0: a missing row means 1.
    int current = -1;
    std::string intermediates;
    for (; i < bytes.size(); ++i) {
      const char ch = bytes[i];
      if (ch >= '0' && ch <= '9') {
        current = (current < 0 ? 0 : current * 10) + (ch - '0');
      } else if (ch == ';') {
        params.push_back(current);
        current = -1;
      } else if (ch >= 0x20 && ch <= 0x2F) {
        intermediates += ch;
      } else {
        break;
      }
    }
    if (i >= bytes.size()) {
      ADD_FAILURE() << "sequence cut short";
      return i;
    }
    // The last parameter has no semicolon after it, so it is added here. The list is therefore
    // never empty: a bare ESC [ H gives one omitted parameter and goes to the top left.
    params.push_back(current);
    const char final = bytes[i];
    auto param = [&](size_t n, int fallback) {
      return n < params.size() && params[n] >= 0 ? params[n] : fallback;
    };
    if (privateMode) {
      // Only mode 25, the cursor's visibility, is known. Switching to the alternate screen, for
      // example, would fail the test.
      if (param(0, 0) == 25 && (final == 'h' || final == 'l'))
        cursorVisible_ = final == 'h';
      else
        ADD_FAILURE() << "unknown private mode " << param(0, 0);
    } else if (intermediates == " " && final == 'q') {
      cursorShape_ = param(0, 0);
    } else if (!intermediates.empty()) {
      ADD_FAILURE() << "unknown sequence ending " << final;
    } else if (final == 'H') {
      // Sequences count from 1 and the model from 0, so ESC [ 8;10 H goes to row 7, column 9.
      // Moving also ends a pending wrap, which makes it legal to write again after the last
      // column.
      row_ = std::clamp(param(0, 1), 1, rows_) - 1;
      column_ = std::clamp(param(1, 1), 1, columns_) - 1;
      pendingWrap_ = false;
    } else if (final == 'C') {
      // A count of 0 or none moves one column. The motion stops at the last column and leaves the
      // cells it crosses as they were.
      column_ = std::min(column_ + std::max(param(0, 1), 1), columns_ - 1);
      pendingWrap_ = false;
    } else if (final == 'J' && param(0, 0) == 2) {
      // Erased cells take the colours in force, so a painter has to reset its colours before
      // clearing or the margins would be filled with the last background. The cursor stays where
      // it is.
      grid_.assign(grid_.size(), Cell{U' ', foreground_, background_});
      ++clears_;
    } else if (final == 'm') {
      sgr(params);
    } else {
      ADD_FAILURE() << "unknown sequence ending " << final;
    }
    return i + 1;
  }

  void sgr(const std::vector<int>& params) {
    for (size_t n = 0; n < params.size(); ++n) {
      // An omitted parameter counts as 0, so ESC [ m resets just as ESC [ 0 m does.
      const int p = std::max(params[n], 0);
      if (p == 0) {
        foreground_ = background_ = Colour{};
        reverse_ = false;
      } else if (p == 7) {
        reverse_ = true;
      } else if ((p == 38 || p == 48) && n + 1 < params.size()) {
        // Extended colours take the parameters after them: two for a palette entry, four for RGB.
        // The index skips these, or a colour value such as 7 would be read as reverse video.
        Colour& target = p == 38 ? foreground_ : background_;
        if (params[n + 1] == 5 && n + 2 < params.size()) {
          target = Colour{Colour::Kind::Indexed, static_cast<uint32_t>(params[n + 2])};
          n += 2;
        } else if (params[n + 1] == 2 && n + 4 < params.size()) {
          target = Colour{
              Colour::Kind::Rgb,
              static_cast<uint32_t>(params[n + 2] << 16 | params[n + 3] << 8 | params[n + 4])};
          n += 4;
        } else {
          ADD_FAILURE() << "bad extended colour";
        }
      } else if (p >= 30 && p <= 37) {
        foreground_ = Colour{Colour::Kind::Indexed, static_cast<uint32_t>(p - 30)};
      } else if (p >= 90 && p <= 97) {
        // Bright colours become entries 8 to 15: 93 is 93 - 90 + 8 = 11. This gives them the same
        // numbers as the nearest ANSI colours the tests compare with.
        foreground_ = Colour{Colour::Kind::Indexed, static_cast<uint32_t>(p - 90 + 8)};
      } else if (p >= 40 && p <= 47) {
        background_ = Colour{Colour::Kind::Indexed, static_cast<uint32_t>(p - 40)};
      } else if (p >= 100 && p <= 107) {
        background_ = Colour{Colour::Kind::Indexed, static_cast<uint32_t>(p - 100 + 8)};
      } else {
        ADD_FAILURE() << "unknown SGR " << p;
      }
    }
  }

  // Reads one character at i, writes it and returns the index after it. In Latin-1 that is one
  // byte, and only 0x5F to 0x7E are affected by the line-drawing set.
  size_t text(std::string_view bytes, size_t i) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (latin1_) {
      if (lead >= 0x80 && lead <= 0x9F) ADD_FAILURE() << "C1 control " << int{lead} << " at " << i;
      const bool lines = inLineDrawing() && lead >= 0x5F && lead <= 0x7E;
      put(lines ? kLineDrawing + lead : lead);
      return i + 1;
    }
    // The lead byte gives the length. 0x80 to 0xBF can only continue a character, so as a lead it
    // gives 0 and is reported, as is a character cut off by the end of the bytes.
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) {
      ADD_FAILURE() << "bad UTF-8 at " << i;
      return i + 1;
    }
    // The mask leaves the lead byte's payload, four bits for a length of 3, and each later byte
    // adds six. E2 98 BA gives 0x2, 0x18 and 0x3A, together U+263A.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    if (cp >= 0x80 && cp <= 0x9F) ADD_FAILURE() << "C1 control written";
    put(cp);
    return i + length;
  }

  void put(char32_t glyph) {
    // With autowrap off a real terminal would overwrite its last column again. The painter must
    // therefore move the cursor after filling that column, and this catches it if it does not.
    if (pendingWrap_) ADD_FAILURE() << "written past the last column, row " << row_;
    grid_[row_ * columns_ + column_] = Cell{glyph, foreground_, background_, reverse_};
    ++written_;
    // The cursor stays on the last column and only the flag tells that it has been used.
    if (column_ == columns_ - 1)
      pendingWrap_ = true;
    else
      ++column_;
  }

  int columns_ = 0, rows_ = 0;
  std::vector<Cell> grid_;
  int row_ = 0, column_ = 0;
  bool pendingWrap_ = false;
  Colour foreground_, background_;
  bool reverse_ = false;
  bool latin1_ = false;
  bool lineDrawingSet_[2] = {false, false};  // G0 and G1
  bool shifted_ = false;                     // G1 in use
  // Starts hidden, so a visible cursor in a test shows that the painter turned it on.
  bool cursorVisible_ = false;
  int cursorShape_ = 0;
  int written_ = 0;
  int clears_ = 0;
};

// Gives the colour the model should have stored for an RGB value. It calls the same nearest-colour
// functions that have tests of their own, so a mismatch here points at what the painter sent.
TerminalModel::Colour modelColour(ColourDepth depth, uint32_t rgb) {
  using Kind = TerminalModel::Colour::Kind;
  switch (depth) {
    case ColourDepth::TrueColour: return {Kind::Rgb, rgb};
    case ColourDepth::Palette256:
      return {Kind::Indexed, static_cast<uint32_t>(nearestPalette256(rgb))};
    case ColourDepth::Ansi16: return {Kind::Indexed, static_cast<uint32_t>(nearestAnsi16(rgb))};
    case ColourDepth::Monochrome: break;  // the terminal's own
  }
  return {};
}

// The rows of the picture a terminal of `rows` shows.
int pictureRowsIn(int rows) { return rows == kShortCellRows ? kShortCellRows : kCellRows; }

// Checks that the terminal shows `cells` centred, and nothing around them.
void expectShows(const TerminalModel& term, int columns, int rows, ColourDepth depth,
                 const CellPicture& cells) {
  // Needs a terminal that can hold the picture, at least 80 by 24. An odd remainder goes to the
  // bottom or right: 41 rows leave 16, so 8 above; 133 columns leave 53, so 26 on the left.
  const int pictureRows = pictureRowsIn(rows);
  const int top = (rows - pictureRows) / 2, left = (columns - kCellColumns) / 2;
  int wrong = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const TerminalModel::Cell& got = term.at(r, c);
      const bool inside = r >= top && r < top + pictureRows && c >= left && c < left + kCellColumns;
      if (!inside) {
        // The margin must be blank on the terminal's default background, not just black. The
        // foreground is ignored because a blank has none to show.
        if (got.glyph != U' ' || !(got.background == TerminalModel::Colour{})) ++wrong;
        continue;
      }
      const TerminalCell& want = cells[(r - top) * kCellColumns + (c - left)];
      // A blank shows no foreground, so any will do.
      if (got.glyph != want.glyph || !(got.background == modelColour(depth, want.background)) ||
          (want.glyph != U' ' && !(got.foreground == modelColour(depth, want.foreground))))
        if (++wrong <= 3) ADD_FAILURE() << "cell " << r - top << "," << c - left << " differs";
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A picture of assorted glyphs and colours, with repeats so that colour
// runs and unchanged neighbours occur.
CellPicture randomPicture(std::mt19937& random) {
  static const char32_t kGlyphs[] = {U' ',      U'A',      U'z',      U'\u2591', U'\u2588',
                                     U'\u28FF', U'\u2801', U'\u263A', U'\u00E9', U'#'};
  std::uniform_int_distribution<int> glyph(0, std::size(kGlyphs) - 1), attribute(0, 15);
  CellPicture cells;
  // The masks leave foregrounds 0 to 3 and backgrounds 0, 1, 8 and 9. With so few, neighbours
  // often share a colour and two pictures often agree in a cell, where a painter may leave
  // something out.
  for (TerminalCell& cell : cells)
    cell = {kGlyphs[glyph(random)], attributeColour(attribute(random) & 3),
            attributeColour(attribute(random) & 9)};
  return cells;
}

CellPicture uniformPicture(char32_t glyph, uint32_t fg, uint32_t bg) {
  CellPicture cells;
  cells.fill(TerminalCell{glyph, fg, bg});
  return cells;
}

TEST(TerminalPainter, FirstFrameClearsAndWritesEveryCell) {
  for (const auto depth : {ColourDepth::Ansi16, ColourDepth::Palette256, ColourDepth::TrueColour}) {
    // A fixed seed for each depth, so the three depths paint the same picture.
    std::mt19937 random(7);
    TerminalPainter painter({depth, false});
    painter.resize(100, 30);
    const CellPicture cells = randomPicture(random);
    std::string out;
    painter.paint(cells, std::nullopt, out);
    TerminalModel term(100, 30);
    term.feed(out);
    // Searching backwards from position 0 can match only at the start. The reset comes before the
    // erase because erasing uses the current colours.
    EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J", 0), 0u) << "starts by clearing";
    EXPECT_EQ(term.clears(), 1);
    // Exactly 2000 on a 100 by 30 terminal: each cell is written once and the margins are left to
    // the erase.
    EXPECT_EQ(term.charactersWritten(), kCellColumns * kCellRows);
    expectShows(term, 100, 30, depth, cells);

    std::string again;
    painter.paint(cells, std::nullopt, again);
    EXPECT_EQ(again, "") << "an unchanged frame sends nothing";
  }
}

TEST(TerminalPainter, OneChangedCellIsAFewBytes) {
  struct Case {
    int row, column;
    TerminalCell cell;
  };
  // The first and last cells are the edges: after column 79 of an 80-column terminal the model
  // accepts no more text until the cursor moves.
  const Case cases[] = {
      {0, 0, {U'\u2588', 0xFFFFFF, 0xAA00AA}},
      {24, 79, {U'x', 0xFF55FF, 0x55FFFF}},
      {12, 40, {U'\u28E4', 0xAAAAAA, 0x000000}},
      {3, 7, {U'\u00E9', 0x555555, 0xFFFFFF}},
  };
  for (const auto depth : {ColourDepth::Ansi16, ColourDepth::Palette256, ColourDepth::TrueColour}) {
    for (const auto cursor :
         {std::optional<TerminalCursor>{}, std::optional<TerminalCursor>{{20, 5}}}) {
      TerminalPainter painter({depth, true});
      painter.resize(80, 25);
      CellPicture cells = uniformPicture(U'.', 0xAAAAAA, 0x0000AA);
      std::string out;
      painter.paint(cells, cursor, out);
      TerminalModel term(80, 25);
      term.feed(out);
      for (const Case& c : cases) {
        SCOPED_TRACE(c.row * 100 + c.column);
        // Changes add up over the cases and the model keeps its grid, so each check also shows
        // that the earlier cells were left intact.
        cells[c.row * kCellColumns + c.column] = c.cell;
        out.clear();
        painter.paint(cells, cursor, out);
        term.feed(out);
        EXPECT_LT(out.size(), 64u);
        std::string glyph;
        appendUtf8(glyph, c.cell.glyph);
        EXPECT_NE(out.find(glyph), std::string::npos);
        EXPECT_EQ(term.cursorVisible(), cursor.has_value());
        if (cursor) {
          // Row 20, column 5 as one number. Writing the changed cell moves the terminal's cursor,
          // and the frame must end by putting it back.
          EXPECT_EQ(term.row() * 100 + term.column(), 2005);
        }
        expectShows(term, 80, 25, depth, cells);
      }
    }
  }
}

TEST(TerminalPainter, ResizeRepaintsEverythingCentred) {
  TerminalPainter painter({ColourDepth::TrueColour, false});
  const CellPicture cells = uniformPicture(U'\u2592', 0x00AA00, 0xAA0000);
  painter.resize(80, 25);
  std::string out;
  painter.paint(cells, std::nullopt, out);
  // The first size is the one already set, so a resize to the same size must repaint too. A new
  // model each time starts blank and would expose a partial repaint.
  for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{133, 41}, std::pair{81, 26}}) {
    painter.resize(columns, rows);
    TerminalModel term(columns, rows);
    out.clear();
    painter.paint(cells, std::nullopt, out);
    term.feed(out);
    EXPECT_EQ(term.clears(), 1);
    EXPECT_EQ(term.charactersWritten(), kCellColumns * kCellRows);
    expectShows(term, columns, rows, ColourDepth::TrueColour, cells);
  }
}

TEST(TerminalPainter, TooSmallAsksForMoreThenShowsThePicture) {
  TerminalPainter painter({ColourDepth::Ansi16, false});
  std::mt19937 random(3);
  painter.resize(60, 20);
  TerminalModel term(60, 20);
  std::string out;
  painter.paint(randomPicture(random), TerminalCursor{1, 1}, out);
  term.feed(out);
  EXPECT_EQ(term.clears(), 1);
  const std::string message = "Make the terminal at least 80x24 (now 60x20)";
  // The message is 44 characters, so it starts in column (60 - 44) / 2 = 8, on row 9 of 20.
  EXPECT_EQ(term.rowText(9), std::string((60 - message.size()) / 2, ' ') + message);
  EXPECT_FALSE(term.cursorVisible());

  out.clear();
  // Both the picture and the cursor are new here, so silence means the painter does not react to
  // frames it cannot show.
  painter.paint(randomPicture(random), TerminalCursor{2, 2}, out);
  EXPECT_EQ(out, "") << "nothing more while too small";

  const CellPicture cells = randomPicture(random);
  painter.resize(90, 25);
  TerminalModel big(90, 25);
  out.clear();
  painter.paint(cells, TerminalCursor{4, 6}, out);
  big.feed(out);
  expectShows(big, 90, 25, ColourDepth::Ansi16, cells);
  EXPECT_TRUE(big.cursorVisible());
  EXPECT_EQ(big.row(), 4);
  // The picture's left margin is (90 - 80) / 2 = 5, and the cursor's column counts from there.
  EXPECT_EQ(big.column(), 5 + 6);
}

// The message wraps between words, centred, or where even that does not
// fit is just the size wanted.
TEST(TerminalPainter, TooSmallMessageFitsTheTerminal) {
  struct Case {
    int columns, rows;
    int top;  // the message's first row
    std::vector<std::string> lines;
  };
  // The first row is half of the rows left over, rounded down: four lines in nine rows start at
  // row 2. If the wrapped lines are too many or a word too wide, only the size remains, and in
  // three columns even that is cut to "80x".
  const Case cases[] = {
      {79, 24, 11, {"Make the terminal at least 80x24 (now 79x24)"}},
      {200, 23, 11, {"Make the terminal at least 80x24 (now 200x23)"}},
      {44, 1, 0, {"Make the terminal at least 80x24 (now 44x1)"}},
      {30, 5, 1, {"Make the terminal at least", "80x24 (now 30x5)"}},
      {12, 9, 2, {"Make the", "terminal at", "least 80x24", "(now 12x9)"}},
      {8, 10, 2, {"Make the", "terminal", "at least", "80x24", "(now", "8x10)"}},
      {12, 3, 1, {"80x24"}},  // four lines in three rows
      {7, 10, 4, {"80x24"}},  // "terminal" is wider
      {3, 2, 0, {"80x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    TerminalPainter painter({ColourDepth::TrueColour, true});
    painter.resize(c.columns, c.rows);
    TerminalModel term(c.columns, c.rows);
    std::string out;
    painter.paint(uniformPicture(U'x', 0xAAAAAA, 0), TerminalCursor{0, 0}, out);
    term.feed(out);
    for (int r = 0; r < c.rows; ++r) {
      // Above the message r - top is negative and becomes a huge unsigned number. It then fails
      // the size check just as rows below the message do, and both expect an empty row.
      const size_t line = static_cast<size_t>(r - c.top);
      const std::string expected =
          line < c.lines.size()
              ? std::string((c.columns - c.lines[line].size()) / 2, ' ') + c.lines[line]
              : "";
      EXPECT_EQ(term.rowText(r), expected) << "row " << r;
    }
    EXPECT_FALSE(term.cursorVisible());
  }
}

// A terminal of 24 rows shows the 24 of the picture; a change of view, as
// when the cursor reaches the text display's last row, rewrites only the
// cells that differ.
TEST(TerminalPainter, TwentyFourRowsShowTheTextRowsAtTheCursor) {
  auto state = blankState(VideoMode::Text80x25);
  const auto print = [&state](int row, std::string_view text) {
    // Writes only the character bytes; the attributes keep the light grey on black of the blank
    // state.
    for (size_t i = 0; i < text.size(); ++i) state->text[2 * (row * kCellColumns + i)] = text[i];
  };
  print(0, "Zimbrook will run the right speed for your computer.");
  print(22, "Launch Alpha Routine");
  print(23, "Redo from start");
  TerminalPainter painter({ColourDepth::Palette256, true});
  painter.resize(100, 24);
  TerminalModel term(100, 24);
  EXPECT_EQ(painter.pictureRows(), kShortCellRows);
  CellPicture cells;
  std::string out;
  // Reaches the last row, stays there and goes back up, so the view moves down one row, holds and
  // returns on the same painter and model.
  for (const int cursorRow : {23, 24, 24, 3}) {
    SCOPED_TRACE(cursorRow);
    state->cursor = {true, static_cast<uint8_t>(cursorRow), 2, 11, 12};
    const PictureRows rows = pictureCells(*state, cells, painter.pictureRows());
    const int written = term.charactersWritten();
    out.clear();
    painter.paint(cells, pictureCursor(*state, rows), out);
    term.feed(out);
    expectShows(term, 100, 24, ColourDepth::Palette256, cells);
    // With the cursor on row 24 the picture starts at display row 1, so the text of display row 22
    // is on picture row 21.
    const int first = cursorRow == 24 ? 1 : 0;
    EXPECT_EQ(term.rowText(22 - first), std::string(10, ' ') + "Launch Alpha Routine");
    EXPECT_EQ(term.row(), cursorRow - first);
    EXPECT_EQ(term.column(), 10 + 2);
    if (cursorRow == 24) {
      // Rows 0 and 21-23 differ, the blanks between do not.
      EXPECT_LE(term.charactersWritten() - written, 4 * kCellColumns);
    }
  }
  // Only the first frame clears. Moving the view is an ordinary change of cells.
  EXPECT_EQ(term.clears(), 1);
}

TEST(TerminalPainter, CursorShowsWhereAndHowItIs) {
  TerminalPainter painter({ColourDepth::Palette256, true});
  painter.resize(80, 25);
  const CellPicture cells = uniformPicture(U' ', 0xAAAAAA, 0x000000);
  TerminalModel term(80, 25);
  struct Step {
    std::optional<TerminalCursor> cursor;
    const char* expected;  // the whole frame, when it is known exactly
    int shape;
  };
  using Shape = TerminalCursor::Shape;
  // The steps build on each other, so their order matters: each expected string is only the
  // difference from the step before. A column of 0 is left out of the move, and after hiding, the
  // place and shape are remembered, so showing the cursor again needs just ESC [ ?25h.
  const Step steps[] = {
      {TerminalCursor{0, 0, Shape::Underline}, nullptr, 3},
      {TerminalCursor{0, 0, Shape::Underline}, "", 3},
      {TerminalCursor{7, 0, Shape::Underline}, "\x1b[8H", 3},
      {TerminalCursor{7, 9, Shape::Block}, "\x1b[8;10H\x1b[1 q", 1},
      {std::nullopt, "\x1b[?25l", 1},
      {std::nullopt, "", 1},
      {TerminalCursor{7, 9, Shape::Block}, "\x1b[?25h", 1},
  };
  for (const Step& step : steps) {
    std::string out;
    painter.paint(cells, step.cursor, out);
    term.feed(out);
    if (step.expected) {
      EXPECT_EQ(out, step.expected);
    }
    EXPECT_EQ(term.cursorVisible(), step.cursor.has_value());
    EXPECT_EQ(term.cursorShape(), step.shape);
    if (step.cursor) {
      EXPECT_EQ(term.row(), step.cursor->row);
      EXPECT_EQ(term.column(), step.cursor->column);
    }
  }
}

TEST(TerminalPainter, ControlCharactersNeverReachTheTerminal) {
  TerminalPainter painter({ColourDepth::Ansi16, false});
  painter.resize(80, 25);
  CellPicture cells = uniformPicture(U'a', 0xAAAAAA, 0x000000);
  // A line feed, an escape, the one-byte C1 form of ESC [ and a delete: each would act on a
  // terminal instead of showing.
  cells[1].glyph = U'\n';
  cells[2].glyph = 0x1B;
  cells[3].glyph = 0x9B;
  cells[4].glyph = 0x7F;
  std::string out;
  painter.paint(cells, std::nullopt, out);
  TerminalModel term(80, 25);
  term.feed(out);  // fails on any control byte
  // Each of the four becomes a blank and still takes up its cell, so the next letter stays in
  // column 5.
  EXPECT_EQ(term.rowText(0).substr(0, 6), "a    a");
}

// Random frames through random sizes: whatever the sequence, the terminal
// ends up showing the last frame and its cursor.
TEST(TerminalPainter, AnySequenceOfFramesShowsTheLast) {
  for (const auto depth : {ColourDepth::Ansi16, ColourDepth::Palette256, ColourDepth::TrueColour}) {
    std::mt19937 random(static_cast<unsigned>(depth) + 11);
    TerminalPainter painter({depth, true});
    int columns = 80, rows = 25;
    painter.resize(columns, rows);
    TerminalModel term(columns, rows);
    CellPicture cells = randomPicture(random);
    std::optional<TerminalCursor> cursor;
    for (int frame = 0; frame < 300; ++frame) {
      SCOPED_TRACE(frame);
      // 0 is a new picture, 1 hides the cursor, 2 places it, 3 resizes on every fourth frame, and
      // 4 changes nothing. The rest, and 3 on other frames, change a few cells.
      const int change = std::uniform_int_distribution<int>(0, 9)(random);
      bool resized = false;
      if (change == 0) {
        cells = randomPicture(random);
      } else if (change == 1) {
        cursor.reset();
      } else if (change == 2) {
        cursor = TerminalCursor{
            std::uniform_int_distribution<int>(0, 24)(random),
            std::uniform_int_distribution<int>(0, 79)(random),
            random() & 1 ? TerminalCursor::Shape::Block : TerminalCursor::Shape::Underline};
      } else if (change == 3 && frame % 4 == 0) {
        // Includes the exact fit, the 24-row picture, and two sizes that are too small, one by a
        // column and one by a row. The sequence thus passes between message and picture in both
        // directions.
        static const std::pair<int, int> kSizes[] = {{80, 25},  {81, 25}, {120, 40}, {79, 30},
                                                     {100, 24}, {80, 24}, {90, 23}};
        std::tie(columns, rows) = kSizes[random() % std::size(kSizes)];
        painter.resize(columns, rows);
        term.resize(columns, rows);
        resized = true;
      } else if (change != 4) {
        // A few cells, often neighbours or on one row.
        const CellPicture other = randomPicture(random);
        const int count = std::uniform_int_distribution<int>(1, 40)(random);
        size_t at = random() % cells.size();
        for (int k = 0; k < count; ++k) {
          // One time in three it jumps anywhere. Otherwise it goes one to four cells on, which
          // leaves short gaps between changes; the remainder wraps it from the last cell to the
          // first.
          at = random() % 3 == 0 ? random() % cells.size() : (at + 1 + random() % 4) % cells.size();
          cells[at] = other[at];
        }
      }
      const int clearsBefore = term.clears();
      std::string out;
      painter.paint(cells, cursor, out);
      term.feed(out);
      if (change == 4) {
        // An unchanged frame sends nothing, whether the terminal shows the picture or the message.
        EXPECT_EQ(out, "");
      }
      if (columns < kCellColumns || rows < kShortCellRows) {
        // The message fits on one line at both small sizes, so it is on the middle row: 14 of 30,
        // 11 of 23.
        EXPECT_NE(term.rowText((rows - 1) / 2).find("at least 80x24"), std::string::npos);
        EXPECT_FALSE(term.cursorVisible());
        continue;
      }
      if (resized) {
        EXPECT_EQ(term.clears(), clearsBefore + 1) << "a resize repaints everything";
      }
      expectShows(term, columns, rows, depth, cells);
      EXPECT_EQ(term.cursorVisible(), cursor.has_value());
      if (cursor) {
        const int pictureRows = pictureRowsIn(rows);
        // In 24 rows a cursor on row 24 has no row of its own and is held on row 23, the last one
        // shown.
        EXPECT_EQ(term.row(), (rows - pictureRows) / 2 + std::min(cursor->row, pictureRows - 1));
        EXPECT_EQ(term.column(), (columns - kCellColumns) / 2 + cursor->column);
        EXPECT_EQ(term.cursorShape(), cursor->shape == TerminalCursor::Shape::Block ? 1 : 3);
      }
    }
  }
}

// ---- In a character set other than UTF-8, and without colours ----

// The glyph a Latin-1 terminal model shows for `glyph` sent in `charset`.
char32_t shownIn(const TerminalCharset& charset, char32_t glyph) {
  const EncodedGlyph encoded = charset.encode(glyph);
  // Through an unsigned byte, because a plain char may be signed and would turn 0xE9 into a huge
  // character number.
  const auto byte = static_cast<uint8_t>(encoded.byte);
  return encoded.lineDrawing ? TerminalModel::kLineDrawing + byte : byte;
}

// Checks that the Latin-1 terminal shows `cells`, centred, as `charset`
// sends them, in their background colours, and is back in its text set.
void expectShowsIn(const TerminalModel& term, const TerminalCharset& charset, int columns, int rows,
                   const CellPicture& cells) {
  // For terminals of 25 rows or more, as it does not handle the 24-row picture. Foregrounds and
  // margins are not compared.
  const int top = (rows - kCellRows) / 2, left = (columns - kCellColumns) / 2;
  int wrong = 0;
  for (int r = 0; r < kCellRows; ++r)
    for (int c = 0; c < kCellColumns; ++c) {
      const TerminalCell& want = cells[r * kCellColumns + c];
      const TerminalModel::Cell& got = term.at(top + r, left + c);
      if ((got.glyph != shownIn(charset, want.glyph) ||
           !(got.background == modelColour(ColourDepth::Ansi16, want.background))) &&
          ++wrong <= 3)
        ADD_FAILURE() << "cell " << r << "," << c << " differs";
    }
  EXPECT_EQ(wrong, 0);
  // Text sent after a frame that ended in the line-drawing set would come out as lines.
  EXPECT_FALSE(term.inLineDrawing()) << "left in the line-drawing set";
}

// The first string is pairs: a line-drawing character's VT100 name and the byte to send for it,
// here the same. Then come the sequences that enter and leave the set. The last is empty as this
// kind redefines G0 each time and needs no preparation.
const LineDrawingSet kXtermLines{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0",
                                 "\x1b(B", ""};
// Shifts between G0 and G1 with single control bytes. That works only after the last string has
// put plain text in G0 and the lines in G1.
const LineDrawingSet kVt100Lines{"``aaffggjjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x0e",
                                 "\x0f", "\x1b(B\x1b)0"};

// Dots all over the graphics display, text and lines among them, in a
// Latin-1 terminal: not one byte of 0x80-0x9F, which it would take for
// C1 controls, and every cell as the set can show it.
TEST(TerminalPainterInCharset, Latin1GetsNoC1ByteOverAPictureOfDots) {
  auto state = blankState(VideoMode::Ega640x350);
  std::mt19937 random(5);
  // 40000 dots on 224000 pixels are about 20 to a cell in random colours, so nearly every cell
  // falls back to braille.
  for (int n = 0; n < 40000; ++n)
    setPixel(*state, static_cast<int>(random() % kW), static_cast<int>(random() % 350),
             static_cast<int>(random() % 16));
  // "é═╗▒█ß" on a row of its own.
  const uint8_t text[] = {0x82, 0xCD, 0xBB, 0xB1, 0xDB, 0xE1, 'A'};
  for (size_t i = 0; i < std::size(text); ++i)
    drawGlyph(*state, 12, 30 + static_cast<int>(i), text[i], 15, 1);
  CellPicture cells;
  pictureCells(*state, cells);
  int braille = 0;
  for (const TerminalCell& cell : cells) braille += cell.glyph >= 0x2800 && cell.glyph <= 0x28FF;
  ASSERT_GT(braille, 1500) << "a picture mostly of dots";

  // The empty set stands for a terminal without line drawing, where lines have to be shown by
  // plain characters.
  for (const LineDrawingSet& lines : {kXtermLines, kVt100Lines, LineDrawingSet{}}) {
    SCOPED_TRACE(lines.enter.empty() ? "no line drawing" : lines.enter);
    const auto latin1 = std::make_shared<const TerminalCharset>("ISO-8859-1", lines);
    TerminalPainter painter({ColourDepth::Ansi16, false}, latin1);
    painter.resize(80, 25);
    std::string out;
    painter.paint(cells, std::nullopt, out);
    for (const char c : out) {
      // Compared as unsigned, since with a signed char no byte would ever reach 0x80.
      const auto byte = static_cast<uint8_t>(c);
      ASSERT_FALSE(byte >= 0x80 && byte <= 0x9F) << "byte " << int{byte};
    }
    if (!lines.enable.empty()) {
      // The four bytes of the erase are followed directly by the preparation, before any cell is
      // written.
      EXPECT_EQ(out.find(lines.enable), out.find("\x1b[2J") + 4) << "the lines made ready";
    }
    TerminalModel term(80, 25);
    term.takeLatin1();
    term.feed(out);
    expectShowsIn(term, *latin1, 80, 25, cells);
    EXPECT_EQ(term.at(12, 30).glyph, U'\u00E9');
    EXPECT_EQ(term.at(12, 35).glyph, U'\u00DF');
    EXPECT_EQ(term.at(12, 31).glyph,
              lines.enter.empty() ? U'=' : TerminalModel::kLineDrawing + 'q');
  }
}

// Frames changing a few cells at a time, lines among text: the set is
// switched only where it must be, the cells skipped over stay right, and
// each frame ends in the text set.
TEST(TerminalPainterInCharset, AnySequenceOfFramesShowsTheLast) {
  // Lowercase letters are lines in the line-drawing set.
  static const char32_t kGlyphs[] = {U' ',      U'A',      U'q',      U'z',
                                     U'\u00E9', U'\u2550', U'\u2554', U'\u2502',
                                     U'\u2592', U'\u2588', U'\u28FF', U'\u2801'};
  for (const LineDrawingSet& lines : {kXtermLines, kVt100Lines}) {
    const auto latin1 = std::make_shared<const TerminalCharset>("ISO-8859-1", lines);
    std::mt19937 random(9);
    std::uniform_int_distribution<int> glyph(0, std::size(kGlyphs) - 1), attribute(0, 15);
    const auto randomCell = [&] {
      return TerminalCell{kGlyphs[glyph(random)], attributeColour(attribute(random) & 3),
                          attributeColour(attribute(random) & 9)};
    };
    TerminalPainter painter({ColourDepth::Ansi16, false}, latin1);
    // Two columns wider than the picture, which leaves a margin of one on each side.
    painter.resize(82, 25);
    TerminalModel term(82, 25);
    term.takeLatin1();
    CellPicture cells;
    for (TerminalCell& cell : cells) cell = randomCell();
    for (int frame = 0; frame < 200; ++frame) {
      SCOPED_TRACE(frame);
      std::string out;
      // The cursor moves with each frame, so there is output after the last changed cell even when
      // that cell was a line.
      painter.paint(cells, TerminalCursor{frame % 25, frame % 80}, out);
      term.feed(out);
      expectShowsIn(term, *latin1, 82, 25, cells);
      size_t at = random() % cells.size();
      for (int k = std::uniform_int_distribution<int>(1, 30)(random); k > 0; --k) {
        // Steps of one to three leave up to two unchanged cells between changes, where a painter
        // may move the cursor or write the cells again.
        at = (at + 1 + random() % 3) % cells.size();
        cells[at] = randomCell();
      }
    }
  }
}

TEST(TerminalPainterInCharset, MonochromeReversesWhereLightAndDarkAreSwapped) {
  struct Case {
    TerminalCell cell;
    bool reverse;
  };
  // A character is reversed when its ink is darker than its background, however close the two are.
  // A blank has no ink to compare, so its background is judged alone: 0x00AAAA stays normal and
  // 0xAAAAAA is reversed. Blue on cyan is reversed though a blank on cyan is not.
  const Case cases[] = {
      {{U'A', 0xAAAAAA, 0x000000}, false},
      {{U'A', 0x000000, 0xAAAAAA}, true},
      {{U'x', 0xFFFF55, 0x0000AA}, false},
      {{U'x', 0xFFFFFF, 0xAAAAAA}, false},  // lighter on light
      {{U'x', 0x0000AA, 0x00AAAA}, true},   // darker on dark
      {{U'\u28FF', 0xFFFFFF, 0x000000}, false},
      {{U'\u2801', 0x000000, 0xFFFF55}, true},
      // A blank by its background alone.
      {{U' ', 0xFFFFFF, 0x0000AA}, false},
      {{U' ', 0x000000, 0x00AAAA}, false},
      {{U' ', 0x000000, 0xAAAAAA}, true},
      {{U' ', 0xFFFFFF, 0xFFFF55}, true},
  };
  // Checks the rule by itself first, because the frames below use the same function to say what
  // the painter should show.
  for (const Case& c : cases)
    EXPECT_EQ(showsReversed(c.cell.foreground, c.cell.background, c.cell.glyph == U' '), c.reverse)
        << std::hex << static_cast<uint32_t>(c.cell.glyph) << " " << c.cell.foreground << " on "
        << c.cell.background;

  // Frames of these cells, a few changed at a time: each shows reversed or
  // not as it should, and no colour is ever set.
  std::mt19937 random(13);
  TerminalPainter painter({ColourDepth::Monochrome, false});
  painter.resize(80, 25);
  TerminalModel term(80, 25);
  CellPicture cells;
  for (TerminalCell& cell : cells) cell = cases[random() % std::size(cases)].cell;
  for (int frame = 0; frame < 100; ++frame) {
    SCOPED_TRACE(frame);
    std::string out;
    painter.paint(cells, std::nullopt, out);
    term.feed(out);
    int wrong = 0;
    for (int r = 0; r < kCellRows; ++r)
      for (int col = 0; col < kCellColumns; ++col) {
        const TerminalCell& want = cells[r * kCellColumns + col];
        const TerminalModel::Cell& got = term.at(r, col);
        // Both colours must still be the terminal's default, so any colour sequence affecting a
        // cell shows as an error even if the glyph is right.
        if (got.glyph != want.glyph || !(got.foreground == TerminalModel::Colour{}) ||
            !(got.background == TerminalModel::Colour{}) ||
            got.reverse != showsReversed(want.foreground, want.background, want.glyph == U' '))
          ++wrong;
      }
    // Ends the test at the first bad frame, as later frames build on it and would repeat the same
    // error.
    ASSERT_EQ(wrong, 0);
    for (int k = std::uniform_int_distribution<int>(1, 40)(random); k > 0; --k)
      cells[random() % cells.size()] = cases[random() % std::size(cases)].cell;
  }
}

}  // namespace
}  // namespace zimbrook
