#include "host/terminal/cell_picture.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>

#include "machine/cp437.h"
#include "machine/font.h"

namespace zimbrook {

namespace {

constexpr int kWidth = VideoMemory::kWidth;
constexpr uint64_t kEveryByte = 0x0101010101010101u;
constexpr uint64_t kAttributeBits = 0x0F0F0F0F0F0F0F0Fu;
constexpr int kNoGlyph = -1;

// The code page's glyphs as Unicode, looked up once per cell.
const std::array<char32_t, 256>& unicodeGlyphs() {
  static const std::array<char32_t, 256> glyphs = [] {
    std::array<char32_t, 256> g{};
    for (int code = 0; code < 256; ++code) g[code] = cp437ToUnicode(static_cast<uint8_t>(code));
    return g;
  }();
  return glyphs;
}

// A glyph's 14 rows packed in two words: rows 0-7 and rows 8-13.
struct Bitmap {
  uint64_t top = 0, bottom = 0;
  bool operator==(const Bitmap&) const = default;
};

Bitmap pack(const uint8_t (&rows)[kGlyphHeight]) {
  Bitmap b;
  for (int r = 0; r < 8; ++r) b.top |= uint64_t{rows[r]} << (8 * r);
  for (int r = 8; r < kGlyphHeight; ++r) b.bottom |= uint64_t{rows[r]} << (8 * (r - 8));
  return b;
}

// Which code a bitmap of the font belongs to: an open-addressed table of
// the font's distinct bitmaps. Where several codes share one (the blanks,
// say) it holds the one the terminal shows best: printable ASCII first,
// then the lowest code.
class GlyphTable {
 public:
  GlyphTable() {
    slots_.fill(Slot{});
    for (int code = 0; code < 256; ++code) {
      uint8_t rows[kGlyphHeight];
      for (int r = 0; r < kGlyphHeight; ++r) rows[r] = kFont8x14[code][r];
      Slot& slot = find(pack(rows));
      if (slot.code == kNoGlyph || better(code, slot.code)) slot.code = static_cast<int16_t>(code);
    }
  }

  // The code drawn by `bitmap`; kNoGlyph when none is.
  int code(const Bitmap& bitmap) const {
    for (size_t i = hash(bitmap);; i = (i + 1) & (kSlots - 1)) {
      const Slot& slot = slots_[i];
      if (slot.code == kNoGlyph) return kNoGlyph;
      if (slot.bitmap == bitmap) return slot.code;
    }
  }

  static bool printable(int code) { return code >= 0x20 && code <= 0x7E; }
  // Whether `a` shows a bitmap better than `b` does.
  static bool better(int a, int b) {
    if (printable(a) != printable(b)) return printable(a);
    return a < b;
  }

 private:
  static constexpr size_t kSlots = 1024;  // at most 256 used: short probes
  struct Slot {
    Bitmap bitmap;
    int16_t code = kNoGlyph;
  };

  static size_t hash(const Bitmap& b) {
    const uint64_t h =
        b.top * 0x9E3779B97F4A7C15u ^ (b.bottom + 0x632BE59BD9B4E019u) * 0xC2B2AE3D27D4EB4Fu;
    return static_cast<size_t>(h >> 54) & (kSlots - 1);
  }

  Slot& find(const Bitmap& bitmap) {
    for (size_t i = hash(bitmap);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (slot.code == kNoGlyph) {
        slot.bitmap = bitmap;
        return slot;
      }
      if (slot.bitmap == bitmap) return slot;
    }
  }

  std::array<Slot, kSlots> slots_;
};

const GlyphTable& glyphTable() {
  static const GlyphTable table;
  return table;
}

// Eight pixels of a row, leftmost in the lowest byte, as attributes.
uint64_t loadPixels(const uint8_t* at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v & kAttributeBits;
}

// The pixels of eight that hold `attribute` (spread in every byte), as a
// font row: bit 7 the leftmost.
uint8_t pixelsOf(uint64_t pixels, uint64_t attribute) {
  uint64_t x = pixels ^ attribute;  // each byte 0-15, 0 where equal
  x |= x >> 1;
  x |= x >> 2;  // bit 0 of each byte: any of its four bits
  const uint64_t same = (x & kEveryByte) ^ kEveryByte;
  // Gathers bit 0 of byte i into bit 7 - i of the top byte.
  return static_cast<uint8_t>((same * 0x8040201008040201u) >> 56);
}

// The braille character whose dots cover the blocks of `bands` (four,
// top to bottom, each the set pixels of its rows) that hold any: 2 columns
// of 4 pixels.
char32_t brailleOfBands(const uint8_t (&bands)[4]) {
  static constexpr uint8_t kLeftDots[4] = {0x01, 0x02, 0x04, 0x40};
  static constexpr uint8_t kRightDots[4] = {0x08, 0x10, 0x20, 0x80};
  unsigned dots = 0;
  for (int b = 0; b < 4; ++b) {
    if (bands[b] & 0xF0) dots |= kLeftDots[b];
    if (bands[b] & 0x0F) dots |= kRightDots[b];
  }
  return U'\u2800' + dots;
}

// The braille of a cell's set pixels, `rows`, in bands of 3, 4, 3, 4 rows.
char32_t brailleOf(const uint8_t (&rows)[kGlyphHeight]) {
  const uint8_t bands[4] = {
      static_cast<uint8_t>(rows[0] | rows[1] | rows[2]),
      static_cast<uint8_t>(rows[3] | rows[4] | rows[5] | rows[6]),
      static_cast<uint8_t>(rows[7] | rows[8] | rows[9]),
      static_cast<uint8_t>(rows[10] | rows[11] | rows[12] | rows[13]),
  };
  return brailleOfBands(bands);
}

// Display rows [first, first + Rows) as the picture's.
template <int Rows>
void textCells(const VideoState& state, const uint32_t (&colours)[16], int first,
               CellPicture& cells) {
  const auto& glyphs = unicodeGlyphs();
  const uint8_t* text = state.text + static_cast<size_t>(first) * kCellColumns * 2;
  for (size_t i = 0; i < size_t{Rows} * kCellColumns; ++i) {
    const uint8_t attribute = text[2 * i + 1];
    cells[i] =
        TerminalCell{glyphs[text[2 * i]], colours[attribute & 0x0F], colours[attribute >> 4]};
  }
}

// How many pixels of eight a font row sets (the library's popcount is a
// call where the processor's instruction is not assumed).
constexpr std::array<uint8_t, 256> kPixelCounts = [] {
  std::array<uint8_t, 256> counts{};
  for (int i = 0; i < 256; ++i) counts[i] = static_cast<uint8_t>(std::popcount(unsigned(i)));
  return counts;
}();

// The set bits of two words.
int bitsSet(uint64_t a, uint64_t b) {
  auto pairs = [](uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555u;
    return (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  };
  auto bytes = [](uint64_t x) { return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu; };
  return static_cast<int>(((bytes(pairs(a)) + bytes(pairs(b))) * kEveryByte) >> 56);
}

// How many pixels of the cell hold each attribute. The cell is taken as
// four bit planes of its 112 pixels, each in two words (in an order of
// its own, the same for all four): an attribute's pixels are where every
// plane matches its bits, found for all 16 by halving the sets plane by
// plane.
void countEach(const uint64_t (&pixels)[kGlyphHeight], int (&counts)[16]) {
  constexpr uint64_t kNibbleBits = 0x1111111111111111u;
  // Rows in pairs: a pixel of one in the low nibble, of the other above.
  uint64_t pairs[kGlyphHeight / 2];
#pragma GCC unroll 7
  for (int j = 0; j < kGlyphHeight / 2; ++j) pairs[j] = pixels[2 * j] | pixels[2 * j + 1] << 4;
  uint64_t top[16], bottom[16];
  top[0] = ~uint64_t{0};
  bottom[0] = 0x7777777777777777u;  // three pairs of rows
#pragma GCC unroll 4
  for (int k = 3, n = 1; k >= 0; --k, n *= 2) {
    uint64_t planeTop = 0, planeBottom = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) planeTop |= ((pairs[j] >> k) & kNibbleBits) << j;
#pragma GCC unroll 3
    for (int j = 4; j < 7; ++j) planeBottom |= ((pairs[j] >> k) & kNibbleBits) << (j - 4);
#pragma GCC unroll 8
    for (int i = n - 1; i >= 0; --i) {
      const uint64_t t = top[i], b = bottom[i];
      top[2 * i + 1] = t & planeTop;
      bottom[2 * i + 1] = b & planeBottom;
      top[2 * i] = t & ~planeTop;
      bottom[2 * i] = b & ~planeBottom;
    }
  }
#pragma GCC unroll 16
  for (int a = 0; a < 16; ++a) counts[a] = bitsSet(top[a], bottom[a]);
}

// One 8x14 cell of the graphics display; `at` is its top left pixel.
TerminalCell graphicsCell(const uint8_t* at, const uint32_t (&colours)[16]) {
  uint64_t pixels[kGlyphHeight];
  for (int r = 0; r < kGlyphHeight; ++r) pixels[r] = loadPixels(at + r * kWidth);

  const uint64_t first = pixels[0] & 0xFF;
  const uint64_t firstEverywhere = first * kEveryByte;
  int split = 0;
  while (split < kGlyphHeight && pixels[split] == firstEverywhere) ++split;
  if (split == kGlyphHeight) return TerminalCell{U' ', colours[first], colours[first]};

  // A second attribute: the first pixel that differs.
  const int shift = std::countr_zero(pixels[split] ^ firstEverywhere) & ~7;
  const uint64_t second = (pixels[split] >> shift) & 0xFF;
  const uint64_t secondEverywhere = second * kEveryByte;

  uint8_t ofFirst[kGlyphHeight], ofSecond[kGlyphHeight];
  uint8_t others = 0;
  int firstCount = 0, secondCount = 0;
  for (int r = 0; r < kGlyphHeight; ++r) {
    ofFirst[r] = pixelsOf(pixels[r], firstEverywhere);
    ofSecond[r] = pixelsOf(pixels[r], secondEverywhere);
    others |= static_cast<uint8_t>(~(ofFirst[r] | ofSecond[r]));
    firstCount += kPixelCounts[ofFirst[r]];
    secondCount += kPixelCounts[ofSecond[r]];
  }

  if (others == 0) {
    // The more common attribute, the lower one on a tie.
    const bool firstCommon =
        firstCount > secondCount || (firstCount == secondCount && first < second);
    const GlyphTable& table = glyphTable();
    // Either attribute may be the ink: the second's pixels drawn on the
    // first, or the other way round.
    const int onFirst = table.code(pack(ofSecond));
    const int onSecond = table.code(pack(ofFirst));
    if (onFirst != kNoGlyph || onSecond != kNoGlyph) {
      bool useOnFirst = onSecond == kNoGlyph;
      if (onFirst != kNoGlyph && onSecond != kNoGlyph) {
        if (GlyphTable::printable(onFirst) != GlyphTable::printable(onSecond))
          useOnFirst = GlyphTable::printable(onFirst);
        else
          useOnFirst = firstCommon;
      }
      const auto& glyphs = unicodeGlyphs();
      if (useOnFirst) return TerminalCell{glyphs[onFirst], colours[second], colours[first]};
      return TerminalCell{glyphs[onSecond], colours[first], colours[second]};
    }
    if (firstCommon) return TerminalCell{brailleOf(ofSecond), colours[second], colours[first]};
    return TerminalCell{brailleOf(ofFirst), colours[first], colours[second]};
  }

  // Three or more attributes.
  int counts[16];
  countEach(pixels, counts);
  // The most common attribute, the lower on a tie, then the most common
  // of the others: without branches, which noise would keep mispredicting.
  int backgroundKey = 0;
  for (int a = 0; a < 16; ++a) backgroundKey = std::max(backgroundKey, counts[a] << 4 | (15 - a));
  const int background = 15 - (backgroundKey & 15);
  int inkKey = 0;
  for (int a = 0; a < 16; ++a)
    inkKey = std::max(inkKey, a == background ? 0 : counts[a] << 4 | (15 - a));
  const int ink = 15 - (inkKey & 15);
  const uint64_t backgroundEverywhere = static_cast<uint64_t>(background) * kEveryByte;
  uint8_t notBackground[kGlyphHeight];
  for (int r = 0; r < kGlyphHeight; ++r)
    notBackground[r] = static_cast<uint8_t>(~pixelsOf(pixels[r], backgroundEverywhere));
  return TerminalCell{brailleOf(notBackground), colours[ink], colours[background]};
}

// The graphics display's pixels, but for the cursor the line editor drew:
// its row of cells is a copy with the cursor's lines exclusive-ored again.
class Pixels {
 public:
  explicit Pixels(const VideoState& state) : state_(state) {
    const VideoMemory::GraphicsCursor& cursor = state.graphicsCursor;
    if (!cursor.drawn || cursor.row >= kCellRows || cursor.column >= kCellColumns) return;
    cursorRow_ = cursor.row;
    std::memcpy(band_, rowAt(state, cursorRow_), sizeof band_);
    const uint8_t ink = cursor.ink & 0x0F;
    for (int line = cursor.startLine; line <= std::min<int>(cursor.stopLine, kGlyphHeight - 1);
         ++line)
      for (int b = 0; b < kGlyphWidth; ++b)
        band_[line * kWidth + cursor.column * kGlyphWidth + b] ^= ink;
  }

  // The top left pixel of a row of cells; its lines kWidth apart.
  const uint8_t* row(int row) const { return row == cursorRow_ ? band_ : rowAt(state_, row); }

 private:
  static const uint8_t* rowAt(const VideoState& state, int row) {
    return state.pixels + static_cast<size_t>(row) * kGlyphHeight * kWidth;
  }

  const VideoState& state_;
  int cursorRow_ = -1;
  uint8_t band_[kGlyphHeight * kWidth];  // written only for a cursor
};

void graphicsCells(const Pixels& pixels, const uint32_t (&colours)[16], CellPicture& cells) {
  for (int row = 0; row < kCellRows; ++row) {
    const uint8_t* line = pixels.row(row);
    for (int column = 0; column < kCellColumns; ++column)
      cells[row * kCellColumns + column] = graphicsCell(line + column * kGlyphWidth, colours);
  }
}

// Column `column` of cell rows `row` and `row` + 1 as one braille
// character: dots of 4 columns by 7 rows, set where a block holds a pixel
// other than the most common colour (the lowest attribute of equals), in
// the most common other.
TerminalCell mergedCell(const Pixels& pixels, int row, int column, const uint32_t (&colours)[16]) {
  uint8_t attributes[2 * kGlyphHeight][kGlyphWidth];
  int counts[16] = {};
  for (int r = 0; r < 2 * kGlyphHeight; ++r)
    for (int b = 0; b < kGlyphWidth; ++b) {
      const uint8_t* line = pixels.row(row + r / kGlyphHeight) + (r % kGlyphHeight) * kWidth;
      attributes[r][b] = line[column * kGlyphWidth + b] & 0x0F;
      ++counts[attributes[r][b]];
    }
  int background = 0;
  for (int a = 1; a < 16; ++a)
    if (counts[a] > counts[background]) background = a;
  if (counts[background] == 2 * kGlyphWidth * kGlyphHeight)
    return TerminalCell{U' ', colours[background], colours[background]};
  int ink = background == 0 ? 1 : 0;
  for (int a = 0; a < 16; ++a)
    if (a != background && counts[a] > counts[ink]) ink = a;
  uint8_t bands[4] = {};
  for (int r = 0; r < 2 * kGlyphHeight; ++r)
    for (int b = 0; b < kGlyphWidth; ++b)
      if (attributes[r][b] != background) bands[r / 7] |= static_cast<uint8_t>(0x80 >> b);
  return TerminalCell{brailleOfBands(bands), colours[ink], colours[background]};
}

// Whether a cell shows nothing but `colour`.
bool showsOnly(const TerminalCell& cell, uint32_t colour) {
  return cell.background == colour && (cell.glyph == U' ' || cell.foreground == colour);
}

// The one colour a row of cells shows; none when it shows more.
std::optional<uint32_t> rowColour(const TerminalCell* row) {
  for (int c = 0; c < kCellColumns; ++c)
    if (!showsOnly(row[c], row[0].background)) return std::nullopt;
  return row[0].background;
}

// What a row of cells loses when a row all of `colour` next to it goes:
// its cells that do not have that colour about them.
int lossBeside(const TerminalCell* row, uint32_t colour) {
  int loss = 0;
  for (int c = 0; c < kCellColumns; ++c) loss += row[c].background != colour;
  return loss;
}

// What a row of cells holds, as far as drawing it in braille loses it: a
// printed character counts four, any other glyph one.
int contentOf(const TerminalCell* row) {
  int content = 0;
  for (int c = 0; c < kCellColumns; ++c) {
    const TerminalCell& cell = row[c];
    if (showsOnly(cell, cell.background)) continue;
    content += cell.glyph > U' ' && cell.glyph <= U'~' ? 4 : 1;
  }
  return content;
}

// The graphics display's 25 rows of `cells` fitted into 24 as pictureCells
// describes; returns the picture row that shows two.
int mergeTwoRows(const Pixels& pixels, const uint32_t (&colours)[16], CellPicture& cells) {
  auto rowOf = [&cells](int r) { return cells.begin() + static_cast<ptrdiff_t>(r) * kCellColumns; };
  std::optional<uint32_t> colourOf[kCellRows];
  for (int r = 0; r < kCellRows; ++r) colourOf[r] = rowColour(&*rowOf(r));

  // From the bottom up, so that among equals the lowest pair stays chosen.
  int plainPair = -1, plainLoss = kCellColumns + 1, keptRow = -1;
  int drawnPair = -1, drawnContent = 0;
  for (int top = kCellRows - 2; top >= 0; --top) {
    const int bottom = top + 1;
    if (colourOf[top] || colourOf[bottom]) {
      for (const auto& [gone, kept] : {std::pair{top, bottom}, std::pair{bottom, top}}) {
        if (!colourOf[gone]) continue;
        const int loss = lossBeside(&*rowOf(kept), *colourOf[gone]);
        if (loss < plainLoss) {
          plainLoss = loss;
          plainPair = top;
          keptRow = kept;
        }
      }
    } else if (plainPair < 0) {
      const int content = contentOf(&*rowOf(top)) + contentOf(&*rowOf(bottom));
      if (drawnPair < 0 || content < drawnContent) {
        drawnContent = content;
        drawnPair = top;
      }
    }
  }

  const int merged = plainPair >= 0 ? plainPair : drawnPair;
  std::array<TerminalCell, kCellColumns> row;
  if (plainPair >= 0)
    std::copy_n(rowOf(keptRow), kCellColumns, row.begin());
  else
    for (int c = 0; c < kCellColumns; ++c) row[c] = mergedCell(pixels, merged, c, colours);
  std::copy(rowOf(merged + 2), rowOf(kCellRows), rowOf(merged + 1));
  std::copy(row.begin(), row.end(), rowOf(merged));
  std::fill(rowOf(kShortCellRows), rowOf(kCellRows), TerminalCell{});
  return merged;
}

TerminalCursor::Shape shapeOfLines(int startLine, int stopLine) {
  const int lines = stopLine >= startLine ? stopLine - startLine + 1 : 0;
  return 2 * lines >= kGlyphHeight ? TerminalCursor::Shape::Block
                                   : TerminalCursor::Shape::Underline;
}

}  // namespace

int PictureRows::of(int row) const {
  int r = row - first;
  if (merged >= 0 && r > merged) --r;
  return std::clamp(r, 0, rows - 1);
}

PictureRows pictureCells(const VideoState& state, CellPicture& cells, int rows) {
  uint32_t colours[VideoMemory::kPaletteSize];
  for (int i = 0; i < VideoMemory::kPaletteSize; ++i) colours[i] = egaColour(state.palette[i]);
  const bool whole = rows >= kCellRows;
  PictureRows shown{.rows = whole ? kCellRows : kShortCellRows};
  if (state.mode == VideoMode::Ega640x350) {
    const Pixels pixels(state);
    graphicsCells(pixels, colours, cells);
    if (!whole) shown.merged = mergeTwoRows(pixels, colours, cells);
    return shown;
  }
  if (whole) {
    textCells<kCellRows>(state, colours, 0, cells);
    return shown;
  }
  if (state.cursor.row >= kShortCellRows) shown.first = kCellRows - kShortCellRows;
  textCells<kShortCellRows>(state, colours, shown.first, cells);
  std::fill(cells.begin() + kShortCellRows * kCellColumns, cells.end(), TerminalCell{});
  return shown;
}

std::optional<TerminalCursor> pictureCursor(const VideoState& state, const PictureRows& rows) {
  if (state.mode == VideoMode::Ega640x350) {
    const VideoMemory::GraphicsCursor& c = state.graphicsCursor;
    if (!c.drawn) return std::nullopt;
    return TerminalCursor{rows.of(c.row), c.column, shapeOfLines(c.startLine, c.stopLine)};
  }
  const VideoMemory::Cursor& c = state.cursor;
  if (!c.shown) return std::nullopt;
  return TerminalCursor{rows.of(c.row), c.column, shapeOfLines(c.startLine, c.stopLine)};
}

}  // namespace zimbrook
