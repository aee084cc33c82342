// The pictures for terminals that show images: what the painter sends is
// read back by a small terminal of each protocol's own (sixel's DCS
// strings, kitty's graphics commands, the cursor's moves and the screen
// clears), and what that terminal then shows must be the display, pixel
// for pixel, at the layout's 4:3.
#include "host/terminal/terminal_image.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zimbrook {

void PrintTo(const ImageLayout& l, std::ostream* os) {
  *os << "{area " << l.columns << "x" << l.rows << " at " << l.left << "," << l.top << ", cell "
      << l.cellWidth << "x" << l.cellHeight << ", picture " << l.pictureWidth << "x"
      << l.pictureHeight << " at " << l.pictureX << "," << l.pictureY << "}";
}

namespace {

template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

constexpr int kW = 640, kH = 350;
constexpr uint32_t kNothing = 0xFF000000;  // no image there

int numberAt(std::string_view s, size_t& at) {
  int n = 0;
  const auto [end, ec] = std::from_chars(s.data() + at, s.data() + s.size(), n);
  at = static_cast<size_t>(end - s.data());
  return ec == std::errc() ? n : 0;
}

// A terminal that shows images, as far as the painter uses one: sixel
// images drawn into its screen's pixels at the cursor's cell, or kitty
// images placed there above one another by z-index and deleted by id or
// all at once.
class ImageTerminal {
 public:
  ImageTerminal(int columns, int rows, int cellWidth, int cellHeight)
      : columns_(columns),
        rows_(rows),
        cw_(cellWidth),
        ch_(cellHeight),
        pixels_(static_cast<size_t>(columns * cellWidth) * rows * cellHeight, kNothing) {}

  void feed(std::string_view s) {
    composed_ = false;
    for (size_t i = 0; i < s.size();) {
      ASSERT_EQ(s[i], '\x1b') << "a byte outside a sequence at " << i;
      ASSERT_LT(i + 1, s.size());
      if (s[i + 1] == '[') {
        size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
        ASSERT_LT(j, s.size());
        csi(s.substr(i + 2, j - i - 2), s[j]);
        i = j + 1;
      } else {
        const size_t end = s.find("\x1b\\", i);
        ASSERT_NE(end, std::string_view::npos) << "a string without its terminator";
        if (s[i + 1] == 'P')
          sixel(s.substr(i + 2, end - i - 2));
        else if (s[i + 1] == '_')
          kitty(s.substr(i + 2, end - i - 2));
        else
          ADD_FAILURE() << "an unknown string";
        i = end + 2;
      }
    }
  }

  // What shows at pixel (x, y) of the screen, as it stands after the
  // bytes fed so far.
  uint32_t at(int x, int y) {
    if (!composed_) compose();
    return screen_[static_cast<size_t>(y) * columns_ * cw_ + x];
  }
  size_t images() const { return placements_.size(); }
  bool scrolled() const { return scrolled_; }

 private:
  struct Placement {
    int x, y, width, height, z;
    int imageWidth, imageHeight;
    std::vector<uint32_t> rgb;
  };

  // The sixel pixels with the kitty images over them, lowest z first.
  void compose() {
    screen_ = pixels_;
    std::vector<const Placement*> order;
    for (const auto& [id, p] : placements_) order.push_back(&p);
    std::stable_sort(order.begin(), order.end(),
                     [](const Placement* a, const Placement* b) { return a->z < b->z; });
    const int width = columns_ * cw_, height = rows_ * ch_;
    for (const Placement* p : order)
      for (int y = std::max(0, p->y); y < std::min(height, p->y + p->height); ++y)
        for (int x = std::max(0, p->x); x < std::min(width, p->x + p->width); ++x)
          screen_[static_cast<size_t>(y) * width + x] =
              p->rgb[static_cast<size_t>((y - p->y) * p->imageHeight / p->height) * p->imageWidth +
                     (x - p->x) * p->imageWidth / p->width];
    composed_ = true;
  }

  void csi(std::string_view body, char final) {
    if (final == 'H') {
      size_t at = 0;
      row_ = numberAt(body, at) - 1;
      ++at;
      column_ = numberAt(body, at) - 1;
    } else if (final == 'J') {
      EXPECT_EQ(body, "2");
      std::fill(pixels_.begin(), pixels_.end(), kNothing);
    } else {
      EXPECT_TRUE(final == 'm' || final == 'h' || final == 'l') << "CSI " << body << final;
    }
  }

  void sixel(std::string_view s) {
    ASSERT_TRUE(s.starts_with("0;1;0q\"1;1;")) << "square pixels, nothing filled";
    size_t at = 11;
    const int width = numberAt(s, at);
    ++at;
    const int height = numberAt(s, at);
    const int x0 = column_ * cw_, y0 = row_ * ch_;
    // The text cursor goes to the image's last row: never past the
    // screen's last-but-one, or the screen would scroll.
    if (row_ + (height + ch_ - 1) / ch_ > rows_ - 1) scrolled_ = true;
    std::map<int, uint32_t> colours;
    int colour = 0, x = 0, band = 0;
    while (at < s.size()) {
      const char c = s[at];
      if (c == '#') {
        ++at;
        colour = numberAt(s, at);
        if (at < s.size() && s[at] == ';') {
          ++at;
          EXPECT_EQ(numberAt(s, at), 2) << "colours as RGB";
          int rgb[3];
          for (int& component : rgb) {
            ++at;
            component = (numberAt(s, at) * 255 + 50) / 100;
          }
          colours[colour] = static_cast<uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
        }
        continue;
      }
      int count = 1;
      if (c == '!') {
        ++at;
        count = numberAt(s, at);
      }
      const char sixelChar = s[at++];
      if (sixelChar == '$') {
        x = 0;
        continue;
      }
      if (sixelChar == '-') {
        x = 0;
        ++band;
        continue;
      }
      ASSERT_TRUE(sixelChar >= '?' && sixelChar <= '~') << "a sixel, not '" << sixelChar << "'";
      ASSERT_TRUE(colours.count(colour)) << "colour " << colour << " used before it was set";
      for (int k = 0; k < count; ++k, ++x)
        for (int bit = 0; bit < 6; ++bit)
          if ((sixelChar - '?') >> bit & 1) {
            const int y = band * 6 + bit;
            ASSERT_TRUE(x < width && y < height) << "a pixel outside the image";
            pixels_[static_cast<size_t>(y0 + y) * columns_ * cw_ + x0 + x] = colours[colour];
          }
    }
  }

  void kitty(std::string_view s) {
    ASSERT_TRUE(s.starts_with("G"));
    const size_t semicolon = s.find(';');
    std::map<std::string, int> keys;
    std::string_view list =
        s.substr(1, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - 1);
    while (!list.empty()) {
      const size_t comma = std::min(list.find(','), list.size());
      const std::string_view pair = list.substr(0, comma);
      const size_t eq = pair.find('=');
      const std::string_view value = pair.substr(eq + 1);
      keys[std::string(pair.substr(0, eq))] = value == "A"   ? 'A'
                                              : value == "I" ? 'I'
                                              : value == "T" ? 'T'
                                              : value == "d" ? 'd'
                                                             : 0;
      if (!value.empty() && value[0] >= '0' && value[0] <= '9') {
        size_t at = 0;
        keys[std::string(pair.substr(0, eq))] = numberAt(value, at);
      }
      list.remove_prefix(std::min(comma + 1, list.size()));
    }
    EXPECT_EQ(keys["q"], 2) << "every command asks for no reply";
    if (inImage_) {
      payload_.append(s.substr(semicolon + 1));
      if (keys["m"] == 0) finishImage();
      return;
    }
    if (keys["a"] == 'd') {
      if (keys["d"] == 'A') placements_.clear();
      if (keys["d"] == 'I') {
        EXPECT_EQ(placements_.erase(keys["i"]), 1u) << "no image " << keys["i"];
      }
      return;
    }
    ASSERT_EQ(keys["a"], 'T');
    EXPECT_EQ(keys["f"], 24);
    EXPECT_EQ(keys["C"], 1) << "the cursor stays where it is";
    image_ = keys;
    imageX_ = column_ * cw_;
    imageY_ = row_ * ch_;
    payload_ = s.substr(semicolon + 1);
    inImage_ = true;
    if (keys["m"] == 0) finishImage();
  }

  void finishImage() {
    inImage_ = false;
    std::string data;
    int bits = 0, value = 0;
    for (const char c : payload_) {
      if (c == '=') break;
      const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
      value = value << 6 | static_cast<int>(std::strchr(digits, c) - digits);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        data += static_cast<char>(value >> bits & 0xFF);
      }
    }
    const int width = image_["s"], height = image_["v"];
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    uLongf length = static_cast<uLongf>(rgb.size());
    ASSERT_EQ(image_["o"], 0) << "o=z reads as no number";
    ASSERT_EQ(uncompress(rgb.data(), &length, reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uLong>(data.size())),
              Z_OK);
    ASSERT_EQ(length, rgb.size());
    Placement p{imageX_,
                imageY_,
                image_.count("c") ? image_["c"] * cw_ : width,
                image_.count("r") ? image_["r"] * ch_ : height,
                image_["z"],
                width,
                height,
                {}};
    for (size_t i = 0; i < rgb.size(); i += 3)
      p.rgb.push_back(static_cast<uint32_t>(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2]));
    ASSERT_FALSE(placements_.count(image_["i"])) << "image " << image_["i"] << " sent twice";
    placements_[image_["i"]] = std::move(p);
  }

  int columns_, rows_, cw_, ch_;
  std::vector<uint32_t> pixels_, screen_;
  bool composed_ = false;
  int row_ = 0, column_ = 0;
  bool scrolled_ = false;
  std::map<int, Placement> placements_;
  bool inImage_ = false;
  std::map<std::string, int> image_;
  int imageX_ = 0, imageY_ = 0;
  std::string payload_;
};

// The display's picture as the layout shows it, at the area's pixel (x, y).
uint32_t expected(const std::vector<uint32_t>& frame, const ImageLayout& l, int x, int y) {
  const int px = x - l.pictureX, py = y - l.pictureY;
  if (px < 0 || py < 0 || px >= l.pictureWidth || py >= l.pictureHeight) return 0;
  return frame[static_cast<size_t>(py * kH / l.pictureHeight) * kW + px * kW / l.pictureWidth];
}

// Sixel's colours go in whole percentages: within 2 of each component.
bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)) > 2)
      return false;
  return true;
}

// How many of the area's pixels the terminal shows other than the frame.
size_t wrongPixels(ImageTerminal& terminal, const ImageLayout& l,
                   const std::vector<uint32_t>& frame) {
  size_t wrong = 0;
  for (int y = 0; y < l.height(); ++y)
    for (int x = 0; x < l.width(); ++x)
      wrong += !near(terminal.at(l.left * l.cellWidth + x, l.top * l.cellHeight + y),
                     expected(frame, l, x, y));
  return wrong;
}

// The EGA's colours, as the scenes use them.
constexpr uint32_t kBlack = 0x000000, kGrey = 0xAAAAAA, kWhite = 0xFFFFFF, kBlue = 0x0000AA;

// A screen of text rows: alternate pixels of grey in the first rows.
std::vector<uint32_t> textFrame() {
  std::vector<uint32_t> frame(static_cast<size_t>(kW) * kH, kBlack);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 480; ++x)
      if ((x * 7 + y * 3) % 5 == 0) frame[static_cast<size_t>(y) * kW + x] = kGrey;
  return frame;
}

void circle(std::vector<uint32_t>& frame, int cx, int cy, int r, uint32_t colour) {
  for (int a = 0; a < 720; ++a) {
    const double t = a * M_PI / 360;
    const int x = cx + static_cast<int>(std::lround(r * std::cos(t)));
    const int y = cy + static_cast<int>(std::lround(r * std::sin(t) * 0.73));
    if (x >= 0 && y >= 0 && x < kW && y < kH) frame[static_cast<size_t>(y) * kW + x] = colour;
  }
}

struct PictureCase {
  const char* name;
  TerminalGraphics protocol;
  int columns, rows, cellWidth, cellHeight;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class TerminalImagePicture : public ::testing::TestWithParam<PictureCase> {};

// A run of frames as the scenes make them: text, dots one by one, growing
// circles, a flash and its end. After each, the terminal shows the frame.
TEST_P(TerminalImagePicture, TheTerminalShowsEveryFrameExactly) {
  const PictureCase& c = GetParam();
  TerminalImagePainter painter(c.protocol);
  painter.resize(c.columns, c.rows, c.cellWidth, c.cellHeight);
  const ImageLayout& layout = painter.layout();
  ImageTerminal terminal(c.columns, c.rows, c.cellWidth, c.cellHeight);
  std::vector<uint32_t> frame = textFrame();
  std::string out;
  const auto show = [&](const char* what) {
    out.clear();
    painter.paint(frame, out);
    terminal.feed(out);
    EXPECT_EQ(wrongPixels(terminal, layout, frame), 0u) << what;
    EXPECT_FALSE(terminal.scrolled()) << what;
    EXPECT_LE(terminal.images(), size_t{TerminalImagePainter::kMaxStacked} + 1) << what;
    return out.size();
  };
  show("the first frame");
  EXPECT_EQ(show("the same again"), 0u) << "nothing changed, nothing sent";
  for (int dot = 0; dot < 12; ++dot) {
    frame[static_cast<size_t>((dot * 97 + 60) % kH) * kW + (dot * 211 + 13) % kW] = kWhite;
    // A dot is a cell's worth, not a picture's.
    EXPECT_LT(show("a polka dot"), 600u);
  }
  for (int r = 20; r <= 200; r += 60) {
    circle(frame, 320, 175, r, kWhite);
    show("a circle");
  }
  // The background flashes blue and back: a picture of few colours, far
  // from the raw picture's size (1.2 MB at 800x500, 4.3 MB twice over).
  std::vector<uint32_t> flashed = frame;
  std::replace(flashed.begin(), flashed.end(), kBlack, kBlue);
  std::swap(frame, flashed);
  EXPECT_LT(show("a flash"), 72'000u);
  std::swap(frame, flashed);
  show("the flash's end");
  // All one colour: a few bytes a band.
  std::fill(frame.begin(), frame.end(), kBlue);
  EXPECT_LT(show("all blue"), 12'000u);
}

// clang-format off
const std::vector<PictureCase> kPictureCases = {
    {"SixelWholeCells", TerminalGraphics::Sixel, 80, 25, 10, 20},
    {"SixelWiderCells", TerminalGraphics::Sixel, 80, 25, 12, 24},
    {"SixelTwiceOver", TerminalGraphics::Sixel, 90, 30, 18, 40},
    {"SixelSmallerThanThePicture", TerminalGraphics::Sixel, 80, 24, 6, 13},
    {"KittyWholeCells", TerminalGraphics::Kitty, 80, 25, 10, 20},
    {"KittyWiderCells", TerminalGraphics::Kitty, 100, 30, 12, 24},
    {"KittyTwiceOver", TerminalGraphics::Kitty, 80, 25, 18, 40},
    {"KittySmallerThanThePicture", TerminalGraphics::Kitty, 80, 24, 9, 18},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Layouts, TerminalImagePicture, ::testing::ValuesIn(kPictureCases),
                         caseName<PictureCase>);

// Kitty's pieces stack up on the terminal; past the limit the whole goes
// afresh and the pieces under it go, so the terminal never holds more
// than a few pictures' worth.
TEST(TerminalImagePainterTest, KittyNeverStacksMoreThanItsLimit) {
  TerminalImagePainter painter(TerminalGraphics::Kitty);
  painter.resize(80, 25, 10, 20);
  ImageTerminal terminal(80, 25, 10, 20);
  std::vector<uint32_t> frame = textFrame();
  std::string out;
  size_t most = 0;
  for (int dot = 0; dot < 3 * TerminalImagePainter::kMaxStacked; ++dot) {
    frame[static_cast<size_t>((dot * 37) % kH) * kW + (dot * 113) % kW] = kWhite;
    out.clear();
    painter.paint(frame, out);
    terminal.feed(out);
    most = std::max(most, terminal.images());
  }
  EXPECT_LE(most, size_t{TerminalImagePainter::kMaxStacked} + 1);
  EXPECT_EQ(wrongPixels(terminal, painter.layout(), frame), 0u);
  // Taken away at the end.
  out.clear();
  painter.remove(out);
  terminal.feed(out);
  EXPECT_EQ(terminal.images(), 0u);
}

struct LayoutCase {
  const char* name;
  int columns, rows, cellWidth, cellHeight;
  bool keepOffLastRow;
  ImageLayout layout;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ImageLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ImageLayoutTest, FillsTheAreaAtFourToThree) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(imageLayout(c.columns, c.rows, c.cellWidth, c.cellHeight, c.keepOffLastRow), c.layout);
}

// clang-format off
const std::vector<LayoutCase> kLayoutCases = {
    // 800x500: one whole 640x480, centred.
    {"WholeTimesOne", 80, 25, 10, 20, false, {0, 0, 80, 25, 10, 20, 80, 10, 640, 480}},
    // 1440x1000: twice over.
    {"WholeTimesTwo", 80, 25, 18, 40, false, {0, 0, 80, 25, 18, 40, 80, 20, 1280, 960}},
    // 480x312 (xterm's own font in 80x24): the largest 4:3 that fits.
    {"SmallerThanWhole", 80, 24, 6, 13, false, {0, 0, 80, 24, 6, 13, 32, 0, 416, 312}},
    // Narrow cells: the width decides.
    {"WidthDecides", 80, 25, 7, 40, false, {0, 0, 80, 25, 7, 40, 0, 290, 560, 420}},
    // Centred in a larger terminal, as the cells are.
    {"Centred", 100, 31, 10, 20, false, {3, 10, 80, 25, 10, 20, 80, 10, 640, 480}},
    // Sixel keeps off the last row: 24 rows of 25, 23 of 24.
    {"SixelOffTheLastRow", 80, 25, 12, 24, true, {0, 0, 80, 24, 12, 24, 160, 48, 640, 480}},
    {"SixelInTwentyFour", 80, 24, 10, 20, true, {0, 0, 80, 23, 10, 20, 93, 0, 613, 460}},
    {"SixelInTwentySix", 80, 26, 10, 20, true, {0, 0, 80, 25, 10, 20, 80, 10, 640, 480}},
    {"SixelCentred", 80, 40, 10, 20, true, {7, 0, 80, 25, 10, 20, 80, 10, 640, 480}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Terminals, ImageLayoutTest, ::testing::ValuesIn(kLayoutCases),
                         caseName<LayoutCase>);

}  // namespace
}  // namespace zimbrook
