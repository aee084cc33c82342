/*
 * Checks the machine's text and image building blocks: conversion of code page 437 to Unicode and
 * UTF-8, the bitmap font, PNG writing and reading, and the support code that recovers text from
 * rendered pixels. The font tests look at raw row bytes, where bit 0x80 is the leftmost pixel. The
 * glyph reader tests paint those same bytes into a 640x350 buffer and expect the characters back,
 * so they depend on the font as well as the reader. The PNG tests share a fixture that gives each
 * one its own scratch directory, and pixels travel as 0xRRGGBB values.
 */
#include "machine/font.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture/png_image.h"
#include "machine/cp437.h"
#include "support/glyph_reader.h"
#include "support/png_reader.h"

namespace zimbrook {
namespace {

namespace fs = std::filesystem;

// ---- code page 437 ----

TEST(Cp437, MapsCodesToTheirScreenSymbols) {
  const struct {
    uint8_t code;
    char32_t unicode;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0A, U'\u25D9'}, {0x14, U'\u00B6'}, {0x15, U'\u00A7'},
      {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'},
      {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0x9E, U'\u20A7'}, {0x9F, U'\u0192'}, {0xA8, U'\u00BF'},
      {0xB0, U'\u2591'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'}, {0xDB, U'\u2588'}, {0xDC, U'\u2584'},
      {0xE0, U'\u03B1'}, {0xE1, U'\u00DF'}, {0xE6, U'\u00B5'}, {0xEE, U'\u03B5'}, {0xF9, U'\u2219'},
      {0xFA, U'\u00B7'}, {0xFB, U'\u221A'}, {0xFC, U'\u207F'}, {0xFD, U'\u00B2'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    // A uint8_t would be streamed as a character, so the code is widened to int to print as a
    // hexadecimal number.
    EXPECT_EQ(cp437ToUnicode(c.code), c.unicode) << "code 0x" << std::hex << int{c.code};
  }
}

TEST(Cp437, EveryCodeHasItsOwnSymbolExceptNulWhichShowsAsSpace) {
  std::set<char32_t> seen;
  // Starting at 1 leaves out code 0x00, which maps to a space just as 0x20 does and would count as
  // a duplicate. The counter is an int because a uint8_t would wrap before reaching 256.
  for (int code = 1; code < 256; ++code) {
    EXPECT_TRUE(seen.insert(cp437ToUnicode(static_cast<uint8_t>(code))).second)
        << "duplicate at 0x" << std::hex << code;
  }
}

TEST(Cp437, ConvertsMixedBytesToUtf8) {
  // The explicit length of 10 keeps the embedded 0x00; built from the bare literal, the string
  // would stop after seven bytes. That byte comes out as a space, while 0xFF becomes a no-break
  // space.
  EXPECT_EQ(cp437ToUtf8(std::string("\x01 Hi\x80\xDB\xFB\x00!\xFF", 10)),
            "\u263A Hi\u00C7\u2588\u221A !\u00A0");
  EXPECT_EQ(cp437ToUtf8(""), "");
}

TEST(Cp437, AppendsUtf8OfEveryLengthAndReplacesInvalidCodePoints) {
  // The values sit at the edges of the encoding: 0x7FF is the last to need two bytes, 0x800 the
  // first to need three and 0xFFFF the last. 0xD800 is a surrogate and 0x110000 lies one past the
  // Unicode range, so both must give U+FFFD, encoded as EF BF BD.
  const struct {
    char32_t cp;
    const char* utf8;
  } cases[] = {
      {U'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Text already in the string shows that the function appends and does not overwrite.
    std::string out = "x";
    appendUtf8(out, c.cp);
    EXPECT_EQ(out, std::string("x") + c.utf8) << "U+" << std::hex << uint32_t{c.cp};
  }
}

// ---- the 8x14 font ----

int lowestInkRow(uint8_t code) {
  // Row 0 is the top of the cell, so searching upwards from the last row finds the lowest ink
  // first, and a larger result means lower on the screen.
  for (int y = kGlyphHeight - 1; y >= 0; --y) {
    if (kFont8x14[code][y] != 0) return y;
  }
  return -1;
}

TEST(Font, BlockGlyphsFillTheWholeCell) {
  for (int y = 0; y < kGlyphHeight; ++y) {
    EXPECT_EQ(kFont8x14[0xDB][y], 0xFF) << "full block row " << y;
    // The 14 rows split evenly: the lower half block inks rows 7 to 13 and the upper half block
    // rows 0 to 6, so together they cover the cell without overlapping.
    EXPECT_EQ(kFont8x14[0xDC][y], y >= 7 ? 0xFF : 0x00) << "lower half block row " << y;
    EXPECT_EQ(kFont8x14[0xDF][y], y < 7 ? 0xFF : 0x00) << "upper half block row " << y;
  }
}

TEST(Font, LettersSitOnTheBaselineWithDescendersBelow) {
  EXPECT_EQ(kFont8x14['A'][0], 0) << "top row of a capital is blank";
  for (int y = 0; y < kGlyphHeight; ++y) {
    EXPECT_EQ(kFont8x14['A'][y] & 0x01, 0) << "column 7 is the gap between cells, row " << y;
  }
  const int baseline = lowestInkRow('A');
  EXPECT_EQ(lowestInkRow('x'), baseline);
  EXPECT_GT(lowestInkRow('g'), baseline);
  EXPECT_GT(lowestInkRow('y'), baseline);
  for (int y = 0; y < kGlyphHeight; ++y) {
    // Any ink in the underscore must lie in a single row, and that row must be below the one the
    // capitals stand on.
    EXPECT_EQ(kFont8x14['_'][y] != 0, y > baseline && y == lowestInkRow('_')) << "'_' row " << y;
  }
}

TEST(Font, BlankGlyphsAreEmpty) {
  for (uint8_t code : {0x00, 0x20, 0xFF}) {
    for (int y = 0; y < kGlyphHeight; ++y) {
      EXPECT_EQ(kFont8x14[code][y], 0) << "code 0x" << std::hex << int{code} << " row " << y;
    }
  }
}

TEST(Font, PrintableAsciiGlyphsAreAllDistinct) {
  std::set<std::array<uint8_t, kGlyphHeight>> seen;
  // The space goes in first, so another glyph left blank by mistake would be caught as its
  // duplicate.
  for (int code = 0x20; code < 0x7F; ++code) {
    EXPECT_TRUE(seen.insert(kFont8x14[code]).second) << "code 0x" << std::hex << code;
  }
}

// ---- PNG ----

class PngTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running at the same time from sharing files.
    dir_ = fs::temp_directory_path() /
           ("zimbrook_png_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Runs even after a failed ASSERT, which just returns from the test body.
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Fifteen different colours for a 5x3 image, so a swapped channel or misplaced pixel changes the
// comparison.
const std::vector<uint32_t> kSample = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xABCDEF, 0x010203,
    0xFEFDFC, 0x808080, 0x00AAAA, 0xAA5500, 0x55FF55, 0xFF55FF, 0x5555FF,
};

TEST_F(PngTest, RoundTripsPixelsExactly) {
  std::string error;
  ASSERT_TRUE(writePng(path("a.png"), 5, 3, kSample, &error)) << error;
  EXPECT_FALSE(fs::exists(path("a.png.tmp")));
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(readPng(path("a.png"), width, height, pixels, &error)) << error;
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(pixels, kSample);
}

TEST_F(PngTest, OverwritesAnExistingFile) {
  ASSERT_TRUE(writePng(path("a.png"), 5, 3, kSample, nullptr));
  const std::vector<uint32_t> one = {0x102030};
  ASSERT_TRUE(writePng(path("a.png"), 1, 1, one, nullptr));
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  ASSERT_TRUE(readPng(path("a.png"), width, height, pixels, nullptr));
  EXPECT_EQ(pixels, one);
}

TEST_F(PngTest, RejectsPixelCountThatDoesNotMatchSize) {
  std::string error;
  // A 4x4 image needs 16 pixels and the sample has 15.
  EXPECT_FALSE(writePng(path("a.png"), 4, 4, kSample, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(path("a.png")));
}

TEST_F(PngTest, ReportsUnwritableDestination) {
  std::string error;
  EXPECT_FALSE(writePng(path("no/such/dir/a.png"), 5, 3, kSample, &error));
  EXPECT_NE(error.find("no/such/dir"), std::string::npos) << error;
}

// Other encoders write grey, palette and alpha images; libpng's simplified
// writer produces those here.
TEST_F(PngTest, ReadsGreyPaletteAndAlphaImagesAsRgb) {
  const png_byte grey[] = {0x00, 0x7F, 0xFF};
  // Alpha is to be dropped, not blended: the fully transparent second pixel must still read as
  // 0xA0B0C0.
  const png_byte rgba[] = {0x10, 0x20, 0x30, 0xFF, 0xA0, 0xB0, 0xC0, 0x00, 1, 2, 3, 0x80};
  // Each index picks a three-byte palette entry, so 2, 0, 1 gives 0x5555FF, 0xAA0000, 0x00AA00.
  const png_byte indexes[] = {2, 0, 1};
  const png_byte palette[] = {0xAA, 0x00, 0x00, 0x00, 0xAA, 0x00, 0x55, 0x55, 0xFF};
  const struct {
    const char* name;
    png_uint_32 format;
    const void* pixels;
    const void* colormap;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"grey", PNG_FORMAT_GRAY, grey, nullptr, {0x000000, 0x7F7F7F, 0xFFFFFF}},
      {"rgba", PNG_FORMAT_RGBA, rgba, nullptr, {0x102030, 0xA0B0C0, 0x010203}},
      {"palette", PNG_FORMAT_RGB_COLORMAP, indexes, palette, {0x5555FF, 0xAA0000, 0x00AA00}},
  };
  for (const auto& c : cases) {
    // libpng requires the structure to be zeroed and its version set before the call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 1;
    image.format = c.format;
    image.colormap_entries = c.colormap ? 3 : 0;
    const std::string file = path(std::string(c.name) + ".png");
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, c.pixels, 0, c.colormap))
        << c.name << ": " << image.message;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string error;
    ASSERT_TRUE(readPng(file, width, height, pixels, &error)) << c.name << ": " << error;
    EXPECT_EQ(width, 3) << c.name;
    EXPECT_EQ(height, 1) << c.name;
    EXPECT_EQ(pixels, c.expected) << c.name;
  }
}

TEST_F(PngTest, ReportsMissingTruncatedAndNonPngFilesWithoutTouchingOutputs) {
  ASSERT_TRUE(writePng(path("good.png"), 5, 3, kSample, nullptr));
  const auto size = fs::file_size(path("good.png"));
  fs::copy_file(path("good.png"), path("truncated.png"));
  fs::resize_file(path("truncated.png"), size / 2);
  fs::copy_file(path("good.png"), path("headeronly.png"));
  // Twelve bytes hold the 8-byte PNG signature and just the length field of the first chunk, so
  // the file starts like a PNG but has no readable header.
  fs::resize_file(path("headeronly.png"), 12);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path("text.png")) << "this is not an image\n";
  std::ofstream(path("empty.png"));

  for (const char* name :
       {"missing.png", "truncated.png", "headeronly.png", "text.png", "empty.png"}) {
    // The outputs start with recognisable values so that a failed read that alters them is
    // noticed.
    int width = -1, height = -1;
    std::vector<uint32_t> pixels = {42};
    std::string error;
    EXPECT_FALSE(readPng(path(name), width, height, pixels, &error)) << name;
    EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
    EXPECT_EQ(width, -1) << name;
    EXPECT_EQ(height, -1) << name;
    EXPECT_EQ(pixels, std::vector<uint32_t>{42}) << name;
  }
}

// ---- reading text back off a rendered screen ----

constexpr uint32_t kBlue = 0x0000AA, kYellow = 0xFFFF55, kRed = 0xAA0000;

// Row and column count character cells from 0. Nothing is clipped or wrapped, so the text must fit
// within 80 columns and 25 rows of a 640x350 buffer. Clear glyph bits leave the pixels beneath as
// they were.
void drawText(std::vector<uint32_t>& screen, int row, int column, const std::string& text,
              uint32_t colour) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the cast, a code such as 0xDB could be a negative index where char is signed.
    const auto& glyph = kFont8x14[static_cast<uint8_t>(text[i])];
    for (int y = 0; y < kGlyphHeight; ++y) {
      for (int x = 0; x < kGlyphWidth; ++x) {
        if (glyph[y] & (0x80 >> x)) {
          // For row 3, column 2, the first glyph's top left pixel is 3 * 14 * 640 + 2 * 8 = 26896.
          screen[(row * kGlyphHeight + y) * 640 + (column + static_cast<int>(i)) * kGlyphWidth +
                 x] = colour;
        }
      }
    }
  }
}

TEST(GlyphReader, ReadsBackDrawnText) {
  std::vector<uint32_t> screen(640 * 350, kBlue);
  const std::string hello = "Hello, World! \x01\xDB\xC4\xB0 g_y|";
  drawText(screen, 3, 2, hello, kYellow);
  // The greeting is 23 characters long and starts at column 2, so this text starts at column 26,
  // leaving column 25 empty. With the blank 0xFF in front, the question mark lands in column 27,
  // after two spaces.
  drawText(screen, 3, 2 + static_cast<int>(hello.size()) + 1, std::string("\xFF?  \x00 ", 6), kRed);
  std::string everything;
  // Codes 0x21 to 0x70 fill all 80 columns with no blank glyph, which exercises the last row right
  // to its edge.
  for (int code = 0; code < 80; ++code) everything += static_cast<char>(code + 0x21);
  drawText(screen, 24, 0, everything, kYellow);

  const auto rows = readScreenText(screen, kBlue);
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[0], "") << "blank row";
  // 0xFF and 0x00 are blank glyphs and read back as spaces; trailing ones go.
  EXPECT_EQ(rows[3], "  " + hello + "  ?");
  EXPECT_EQ(rows[4], "");
  EXPECT_EQ(rows[24], everything);
  EXPECT_EQ(readScreenRow(screen, kBlue, 3), rows[3]);
}

TEST(GlyphReader, UnmatchedCellsReadAsNul) {
  std::vector<uint32_t> screen(640 * 350, kBlue);
  drawText(screen, 10, 0, "ab", kYellow);
  screen[(10 * kGlyphHeight + 13) * 640 + 8 + 7] = kYellow;  // stray pixel under 'b'
  drawText(screen, 10, 79, "z", kYellow);
  screen[(10 * kGlyphHeight) * 640 + 79 * 8] = kRed;  // ink in a cell's corner

  const auto rows = readScreenText(screen, kBlue);
  // The explicit lengths keep the NULs in the expected string: 2 + 77 + 1 makes the full 80
  // columns. The unmatched last cell also keeps the spaces before it from being trimmed.
  EXPECT_EQ(rows[10], std::string("a\0", 2) + std::string(77, ' ') + std::string(1, '\0'));
}

TEST(GlyphReader, AnyColourOtherThanTheBackgroundIsInk) {
  std::vector<uint32_t> screen(640 * 350, kBlue);
  drawText(screen, 0, 0, "\xDB", kYellow);
  // Recolours one pixel row of the block, so a single cell holds two ink colours and must still
  // match.
  for (int x = 0; x < kGlyphWidth; ++x) screen[5 * 640 + x] = kRed;
  EXPECT_EQ(readScreenRow(screen, kBlue, 0), "\xDB");
  EXPECT_EQ(readScreenRow(screen, kYellow, 1), std::string(80, '\xDB'))
      << "against a yellow background plain blue is solid ink";
}

}  // namespace
}  // namespace zimbrook
