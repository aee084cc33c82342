/*
 * Turns a 640x350 frame of colours into the escape sequences that draw it on a terminal as sixel
 * or kitty images. A resize computes the layout and builds maps between source pixels and area
 * pixels in both directions, and must come before the first paint that is to draw. Each paint
 * compares the frame with the copy of what was last shown, turns the differences into cell-aligned
 * bands, and has each band scaled through the maps, placed with a cursor move and encoded. For
 * kitty it also keeps count of the images lying on top of each other, so that the pile can be
 * replaced by one whole picture.
 */
#include "host/terminal/terminal_image.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>

namespace zimbrook {

namespace {

constexpr int kSourceWidth = 640, kSourceHeight = 350;
// The picture's shape on the monitor, and the area's size in cells.
constexpr int kShapeWidth = 640, kShapeHeight = 480;
constexpr int kAreaColumns = 80, kAreaRows = 25;
// Bytes of base64 in one kitty command.
constexpr size_t kKittyChunk = 4096;

void appendNumber(std::string& out, long n) {
  // The longest 64-bit number takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// CUP to (row, column), from 0.
void appendPlace(std::string& out, int row, int column) {
  out += "\x1b[";
  appendNumber(out, row + 1);
  out += ';';
  appendNumber(out, column + 1);
  out += 'H';
}

// A colour's component as the percentage sixel colours are given in.
int percent(uint32_t component) { return static_cast<int>((component * 100 + 127) / 255); }

// `n` sixels of `sixel`, as a run where that is shorter.
void appendRun(std::string& out, char sixel, int n) {
  // A counted run takes at least three bytes ("!4~"), so it only gains from four sixels on.
  if (n > 3) {
    out += '!';
    appendNumber(out, n);
    out += sixel;
  } else {
    out.append(static_cast<size_t>(n), sixel);
  }
}

void appendBase64(std::string& out, const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[v >> 12 & 63];
    out += kDigits[v >> 6 & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes are left over, and padding fills the group to four characters. A single 0xFF
  // becomes "/w==": its top six bits are 63, the other two followed by zeros make 48.
  if (i < length) {
    const uint32_t v =
        uint32_t{bytes[i]} << 16 | (i + 1 < length ? uint32_t{bytes[i + 1]} << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < length ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
}

// `bytes` deflated in zlib's format: the pictures are long runs of a few
// colours and rows repeated, which shrink some hundred times.
std::vector<uint8_t> compressed(const uint8_t* bytes, size_t length) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the stream's settings, so it is asked for after the init. A buffer of
  // that size lets the one deflate call below finish the whole input, and total_out then gives the
  // length really used.
  std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(length)));
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace

ImageLayout imageLayout(int columns, int rows, int cellWidth, int cellHeight, bool keepOffLastRow) {
  ImageLayout layout;
  layout.cellWidth = cellWidth;
  layout.cellHeight = cellHeight;
  layout.columns = kAreaColumns;
  // At least one row is kept, even where keeping off the last row would leave none.
  layout.rows = std::max(1, std::min(kAreaRows, keepOffLastRow ? rows - 1 : rows));
  layout.left = std::max(0, (columns - layout.columns) / 2);
  layout.top = std::max(0, (rows - layout.rows) / 2);
  if (keepOffLastRow) layout.top = std::max(0, std::min(layout.top, rows - 1 - layout.rows));
  const int width = layout.width(), height = layout.height();
  // The division drops fractions, so an area under 640x480 in either direction gives 0 and takes
  // one of the branches below. For example, 80x24 cells of 8x16 make 640x384: the height limits
  // it, the picture becomes 512x384, and pictureX is 64.
  const int whole = std::min(width / kShapeWidth, height / kShapeHeight);
  if (whole >= 1) {
    layout.pictureWidth = kShapeWidth * whole;
    layout.pictureHeight = kShapeHeight * whole;
  } else if (width * kShapeHeight >= height * kShapeWidth) {
    layout.pictureHeight = height;
    layout.pictureWidth = height * kShapeWidth / kShapeHeight;
  } else {
    layout.pictureWidth = width;
    layout.pictureHeight = width * kShapeHeight / kShapeWidth;
  }
  layout.pictureX = (width - layout.pictureWidth) / 2;
  layout.pictureY = (height - layout.pictureHeight) / 2;
  return layout;
}

void appendSixel(std::string& out, const uint8_t* pixels, int width, int height, int stride,
                 std::span<const uint32_t> palette) {
  // P2 = 1: what no colour draws is left as it is.
  out += "\x1bP0;1;0q\"1;1;";
  appendNumber(out, width);
  out += ';';
  appendNumber(out, height);
  const int colours = static_cast<int>(palette.size());
  // The colour registers are numbered by palette index and defined before any band uses them; the
  // 2 says that the components are RGB percentages.
  for (int c = 0; c < colours; ++c) {
    out += '#';
    appendNumber(out, c);
    out += ";2;";
    appendNumber(out, percent(palette[c] >> 16 & 0xFF));
    out += ';';
    appendNumber(out, percent(palette[c] >> 8 & 0xFF));
    out += ';';
    appendNumber(out, percent(palette[c] & 0xFF));
  }
  // Each colour's six bits a column, for one band at a time.
  std::vector<uint8_t> bits(static_cast<size_t>(colours) * width);
  // The rightmost column each colour reaches in the current band, -1 where it does not occur.
  // Colours not in the band are skipped, and nothing is written past the last column of the
  // others.
  std::vector<int> lastColumn(colours);
  for (int top = 0; top < height; top += 6) {
    std::fill(lastColumn.begin(), lastColumn.end(), -1);
    // The last band may be short: a height of 350 ends with a band of two rows at 348.
    const int bandRows = std::min(6, height - top);
    for (int r = 0; r < bandRows; ++r) {
      const uint8_t* row = pixels + static_cast<size_t>(top + r) * stride;
      for (int x = 0; x < width; ++x) {
        // The index is used unchecked to reach into `bits` and `lastColumn`, so each pixel must be
        // less than the palette's size.
        const int c = row[x];
        bits[static_cast<size_t>(c) * width + x] |= static_cast<uint8_t>(1 << r);
        lastColumn[c] = std::max(lastColumn[c], x);
      }
    }
    bool first = true;
    for (int c = 0; c < colours; ++c) {
      if (lastColumn[c] < 0) continue;
      // '$' goes back to the left edge of the same band, so that the next colour is laid over the
      // columns the earlier ones left empty.
      if (!first) out += '$';
      first = false;
      out += '#';
      appendNumber(out, c);
      uint8_t* line = &bits[static_cast<size_t>(c) * width];
      char run = 0;
      int count = 0;
      for (int x = 0; x <= lastColumn[c]; ++x) {
        // The top row is bit 0, and 63 is added to make a printable character: a column with only
        // its third row set is 63 + 4 = 'C', a full one 63 + 63 = '~'. No sixel is 0, so the
        // initial `run` never matches.
        const char sixel = static_cast<char>(63 + line[x]);
        // The next band ORs its bits into the same buffer, so it has to be back to zero by then.
        line[x] = 0;
        if (sixel == run) {
          ++count;
          continue;
        }
        if (count > 0) appendRun(out, run, count);
        run = sixel;
        count = 1;
      }
      // The loop writes a run only when a different sixel follows, so the last one is still to be
      // written; its count is at least 1, as the colour occurs in this band.
      appendRun(out, run, count);
      std::fill(line + lastColumn[c] + 1, line + width, uint8_t{0});
    }
    if (top + 6 < height) out += '-';
  }
  out += "\x1b\\";
}

void appendKittyImage(std::string& out, const uint8_t* rgb, int width, int height, uint32_t id,
                      int32_t z, int columns, int rows) {
  const std::vector<uint8_t> data =
      compressed(rgb, static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  std::string encoded;
  // Four characters for every three bytes begun: 5 bytes need 8.
  encoded.reserve((data.size() + 2) / 3 * 4);
  appendBase64(encoded, data.data(), data.size());
  // The protocol wants every chunk but the last to be a multiple of four characters long, which
  // 4096 is. Only the first command describes the image; the later ones carry just q, m and their
  // data, and m=0 marks the last.
  for (size_t at = 0; at < encoded.size() || at == 0; at += kKittyChunk) {
    const bool last = at + kKittyChunk >= encoded.size();
    out += "\x1b_G";
    if (at == 0) {
      out += "a=T,f=24,o=z,s=";
      appendNumber(out, width);
      out += ",v=";
      appendNumber(out, height);
      out += ",i=";
      appendNumber(out, id);
      out += ",z=";
      appendNumber(out, z);
      if (columns > 0 && rows > 0) {
        out += ",c=";
        appendNumber(out, columns);
        out += ",r=";
        appendNumber(out, rows);
      }
      out += ",C=1,";
    }
    out += last ? "q=2,m=0;" : "q=2,m=1;";
    // append stops at the end of the string, so the last chunk may be shorter.
    out.append(encoded, at, kKittyChunk);
    out += "\x1b\\";
    if (encoded.empty()) break;
  }
}

void TerminalImagePainter::resize(int columns, int rows, int cellWidth, int cellHeight) {
  layout_ = imageLayout(columns, rows, cellWidth, cellHeight, protocol_ == TerminalGraphics::Sixel);
  const auto map = [](std::vector<int>& source, std::vector<int>& begins, std::vector<int>& ends,
                      int length, int start, int size, int sourceSize) {
    // All pixels start as -1 and only those the picture covers are filled in, which leaves the
    // border marked as black.
    source.assign(static_cast<size_t>(length), -1);
    begins.assign(static_cast<size_t>(sourceSize), 0);
    ends.assign(static_cast<size_t>(sourceSize), 0);
    for (int i = 0; i < size; ++i) {
      // Widened so that the product cannot overflow. With 640 columns shown in 512, pixels 3 and 4
      // show columns 3 and 5; column 4 is shown nowhere, and its begin and end stay equal.
      const int s = static_cast<int>(static_cast<int64_t>(i) * sourceSize / size);
      source[static_cast<size_t>(start + i)] = s;
      // `s` never decreases, so the pixels of one source column or row are adjacent: the first of
      // them sets the begin, and each moves the end on.
      if (begins[s] == ends[s]) begins[s] = start + i;
      ends[s] = start + i + 1;
    }
  };
  map(sourceX_, columnBegin_, columnEnd_, layout_.width(), layout_.pictureX, layout_.pictureWidth,
      kSourceWidth);
  map(sourceY_, rowBegin_, rowEnd_, layout_.height(), layout_.pictureY, layout_.pictureHeight,
      kSourceHeight);
  everything_ = true;
}

void TerminalImagePainter::remove(std::string& out) {
  // nextId_ is not reset along with the counts, so later images go on with higher ids.
  if (protocol_ == TerminalGraphics::Kitty && stacked_ > 0) out += kKittyDeleteAll;
  stacked_ = 0;
  stackedPixels_ = 0;
  everything_ = true;
}

void TerminalImagePainter::paint(std::span<const uint32_t> frame, std::string& out) {
  // Before a usable layout is set nothing is sent, and everything_ stays as it was, so the first
  // paint that can draw still draws the whole.
  if (layout_.columns <= 0 || layout_.cellWidth <= 0 || layout_.cellHeight <= 0) return;
  if (everything_) {
    // The screen cleared under the picture, the cursor hidden; a sixel
    // image leaves the cursor beside its last row rather than below it.
    out += "\x1b[0m\x1b[2J\x1b[?25l";
    if (protocol_ == TerminalGraphics::Sixel) out += "\x1b[?8452h";
    remove(out);
    // This has to follow remove(), which sets the flag again.
    everything_ = false;
    shown_.assign(frame.begin(), frame.end());
    send(0, layout_.rows, 0, layout_.columns, frame, out);
    return;
  }

  // Each cell row's changed columns, [first, last].
  const int rows = layout_.rows, cw = layout_.cellWidth, ch = layout_.cellHeight;
  // An unchanged row keeps last = -1, which is how the band loop below recognises it.
  std::vector<int> first(static_cast<size_t>(rows), layout_.columns), last(rows, -1);
  bool any = false;
  // The area's pixels [begin, end) that show the source's [from, to]
  // (none where the picture is smaller).
  const auto span = [](const std::vector<int>& begins, const std::vector<int>& ends, int from,
                       int to, int& begin, int& end) {
    while (from <= to && begins[from] == ends[from]) ++from;
    while (to >= from && begins[to] == ends[to]) --to;
    // Source pixels at either end that have no place in the area have been trimmed off; if none
    // remain, the empty range [0, 0) comes back.
    begin = from <= to ? begins[from] : 0;
    end = from <= to ? ends[to] : 0;
  };
  for (int y = 0; y < kSourceHeight; ++y) {
    const uint32_t* now = &frame[static_cast<size_t>(y) * kSourceWidth];
    uint32_t* was = &shown_[static_cast<size_t>(y) * kSourceWidth];
    if (std::equal(now, now + kSourceWidth, was)) continue;
    int x0 = 0, x1 = kSourceWidth - 1;
    while (now[x0] == was[x0]) ++x0;
    while (now[x1] == was[x1]) --x1;
    // The copy is updated even if the change turns out too small to show, or the same difference
    // would be found again on every frame.
    std::copy(now + x0, now + x1 + 1, was + x0);
    int dy0 = 0, dy1 = 0, dx0 = 0, dx1 = 0;
    span(rowBegin_, rowEnd_, y, y, dy0, dy1);
    span(columnBegin_, columnEnd_, x0, x1, dx0, dx1);
    if (dy0 >= dy1 || dx0 >= dx1) continue;  // too small to show
    // The ends are exclusive, hence the - 1: pixels [14, 17) with cells 16 high touch rows 0 and
    // 1.
    for (int r = dy0 / ch; r <= (dy1 - 1) / ch; ++r) {
      first[r] = std::min(first[r], dx0 / cw);
      last[r] = std::max(last[r], (dx1 - 1) / cw);
    }
    any = true;
  }
  if (!any) return;

  // Bands of neighbouring changed rows, each sent as one piece.
  struct Band {
    int row0, row1, column0, column1;
  };
  std::vector<Band> bands;
  for (int r = 0; r < rows; ++r) {
    if (last[r] < 0) continue;
    // Adjacent rows join whatever their columns, and the band takes the range covering both. Row 3
    // with columns 10 to 12 and row 4 with columns 40 to 41 become rows [3, 5), columns [10, 42).
    if (!bands.empty() && bands.back().row1 == r) {
      Band& band = bands.back();
      band.row1 = r + 1;
      band.column0 = std::min(band.column0, first[r]);
      band.column1 = std::max(band.column1, last[r] + 1);
    } else {
      bands.push_back({r, r + 1, first[r], last[r] + 1});
    }
  }
  if (protocol_ == TerminalGraphics::Kitty) {
    int pixels = 0;
    for (const Band& band : bands)
      pixels += (band.row1 - band.row0) * (band.column1 - band.column0) * cw * ch;
    // So many stacked that the terminal holds more than twice the
    // picture: the whole goes afresh, over everything, which then goes.
    if (stacked_ + static_cast<int>(bands.size()) > kMaxStacked ||
        stackedPixels_ + pixels > 2 * layout_.width() * layout_.height()) {
      // Ids are handed out in sequence, so the stacked images are the last `stacked_` of them.
      // Both values are saved before send(), which advances nextId_ and the count.
      const uint32_t firstOld = nextId_ - static_cast<uint32_t>(stacked_);
      const int old = stacked_;
      send(0, rows, 0, layout_.columns, frame, out);
      for (int i = 0; i < old; ++i) {
        out += "\x1b_Ga=d,d=I,q=2,i=";
        appendNumber(out, firstOld + static_cast<uint32_t>(i));
        out += "\x1b\\";
      }
      // send() added the new picture to the old totals; with the old images deleted, it is the
      // only one left.
      stacked_ = 1;
      stackedPixels_ = layout_.width() * layout_.height();
      return;
    }
  }
  for (const Band& band : bands) send(band.row0, band.row1, band.column0, band.column1, frame, out);
}

void TerminalImagePainter::send(int row0, int row1, int column0, int column1,
                                std::span<const uint32_t> frame, std::string& out) {
  const int cw = layout_.cellWidth, ch = layout_.cellHeight;
  const int x0 = column0 * cw, y0 = row0 * ch;
  const int width = (column1 - column0) * cw, height = (row1 - row0) * ch;
  const bool kitty = protocol_ == TerminalGraphics::Kitty;
  // Kitty takes three bytes of RGB for a pixel, sixel one palette index.
  piece_.resize(static_cast<size_t>(width) * height * (kitty ? 3 : 1));
  palette_.clear();
  // Colours are masked to 24 bits, so this matches none of them and the first pixel is always
  // looked up. After that the palette is searched only where the colour differs from the pixel
  // before.
  uint32_t lastColour = 0xFFFFFFFF;
  uint8_t lastIndex = 0;
  uint8_t* at = piece_.data();
  for (int y = y0; y < y0 + height; ++y) {
    const int sy = sourceY_[static_cast<size_t>(y)];
    for (int x = x0; x < x0 + width; ++x) {
      const int sx = sourceX_[static_cast<size_t>(x)];
      const uint32_t colour =
          sy >= 0 && sx >= 0 ? frame[static_cast<size_t>(sy) * kSourceWidth + sx] & 0xFFFFFF : 0;
      if (kitty) {
        *at++ = static_cast<uint8_t>(colour >> 16);
        *at++ = static_cast<uint8_t>(colour >> 8);
        *at++ = static_cast<uint8_t>(colour);
        continue;
      }
      if (colour != lastColour) {
        const auto found = std::find(palette_.begin(), palette_.end(), colour);
        if (found == palette_.end()) palette_.push_back(colour);
        lastColour = colour;
        lastIndex = static_cast<uint8_t>(std::find(palette_.begin(), palette_.end(), colour) -
                                         palette_.begin());
      }
      *at++ = lastIndex;
    }
  }
  // Both protocols draw from the cursor's position, so it is moved to the piece's top left cell
  // first.
  appendPlace(out, layout_.top + row0, layout_.left + column0);
  if (kitty) {
    // Each newer than the last, and over it. A piece all of one colour
    // (a flash) goes as one pixel, stretched.
    const uint32_t id = nextId_++;
    bool solid = true;
    for (size_t i = 3; i < piece_.size() && solid; i += 3)
      solid = piece_[i] == piece_[0] && piece_[i + 1] == piece_[1] && piece_[i + 2] == piece_[2];
    if (solid)
      appendKittyImage(out, piece_.data(), 1, 1, id, static_cast<int32_t>(id), column1 - column0,
                       row1 - row0);
    else
      appendKittyImage(out, piece_.data(), width, height, id, static_cast<int32_t>(id));
    ++stacked_;
    // Counted at the size it covers, even when sent as a single pixel, which is how paint()
    // reckons the bands it is about to add.
    stackedPixels_ += width * height;
  } else {
    appendSixel(out, piece_.data(), width, height, width, palette_);
  }
}

}  // namespace zimbrook
