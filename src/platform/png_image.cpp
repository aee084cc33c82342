/*
 * Converts between PNG files and arrays of 0xRRGGBB pixels through libpng. Each direction has an
 * outer function, which owns the file, the buffers and the libpng handles, and small stage
 * functions, which make the libpng calls that may jump out on an error. A stage returns false
 * after such a jump, and its caller turns the message left in the context into the error text.
 * Writing goes to a temporary file that is renamed at the end; reading fills the caller's outputs
 * only after the last row has been decoded.
 */
#include "platform/png_image.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace zimbrook {
namespace {

// Larger than anything this program draws; keeps a corrupt header from
// asking for gigabytes.
constexpr png_uint_32 kMaxDimension = 16384;

// libpng reports errors by calling back and never returning, so the callback
// records the message and longjmps to the setjmp in one of the small stage
// functions below. Those functions own no objects with destructors, which is
// what makes the jump safe in C++; everything needing cleanup lives in the
// callers, whose frames the jump never crosses.
struct PngContext {
  // Valid only until the stage that armed it returns, so each stage calls setjmp anew.
  std::jmp_buf jump;
  char message[256] = "";
};

// Messages longer than 255 characters are cut. The context comes back through the error pointer
// given when the png struct was created.
[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

// An empty handler drops warnings, which libpng would otherwise print to stderr.
void onPngWarning(png_structp, png_const_charp) {}

// Returns false so that a caller can record the reason and leave in one statement; a null error
// discards the text.
bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Reads errno, so it must come before any call that could change it.
std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

struct FileCloser {
  std::FILE* file = nullptr;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

// libpng keeps the address of the context, so it lives beside the handles and still exists while
// the destructor runs. The destroy call accepts handles left null by a failed creation.
struct WriteHandles {
  PngContext context;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, &info); }
};

struct ReadHandles {
  PngContext context;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

bool writeStage(WriteHandles& h, std::FILE* file, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  // An error in the calls below makes setjmp return a second time, with 1, and the stage then
  // reports failure.
  if (setjmp(h.context.jump)) return false;
  png_init_io(h.png, file);
  png_set_IHDR(h.png, h.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(h.png, h.info);
  png_write_image(h.png, rows);
  png_write_end(h.png, nullptr);
  return true;
}

// Reads the header and sets up transforms so every accepted image arrives
// as 8-bit RGB or RGBA.
bool readHeaderStage(ReadHandles& h, std::FILE* file, png_uint_32& width, png_uint_32& height,
                     size_t& rowBytes, int& channels) {
  if (setjmp(h.context.jump)) return false;
  png_init_io(h.png, file);
  // The caller has already read the 8 signature bytes, so libpng must not expect them again.
  png_set_sig_bytes(h.png, 8);
  png_set_user_limits(h.png, kMaxDimension, kMaxDimension);
  png_read_info(h.png, h.info);
  const int colorType = png_get_color_type(h.png, h.info);
  const int bitDepth = png_get_bit_depth(h.png, h.info);
  if (bitDepth == 16) png_set_strip_16(h.png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(h.png);
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(h.png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(h.png);
  }
  png_set_interlace_handling(h.png);
  // Applies the transforms to the info, so the sizes must be read after it: a 10-pixel row of
  // 1-bit gray takes 2 bytes in the file but 30 as RGB.
  png_read_update_info(h.png, h.info);
  width = png_get_image_width(h.png, h.info);
  height = png_get_image_height(h.png, h.info);
  rowBytes = png_get_rowbytes(h.png, h.info);
  channels = png_get_channels(h.png, h.info);
  if (png_get_bit_depth(h.png, h.info) != 8 || (channels != 3 && channels != 4)) {
    // Jumps to the setjmp above, so a refused format leaves the same way as a corrupt header.
    png_error(h.png, "unsupported pixel format");
  }
  return true;
}

bool readRowsStage(ReadHandles& h, png_bytepp rows) {
  if (setjmp(h.context.jump)) return false;
  png_read_image(h.png, rows);
  png_read_end(h.png, nullptr);
  return true;
}

}  // namespace

bool writePng(const std::string& path, int width, int height, std::span<const uint32_t> rgb,
              std::string* error) {
  if (width <= 0 || height <= 0 || static_cast<png_uint_32>(width) > kMaxDimension ||
      static_cast<png_uint_32>(height) > kMaxDimension) {
    return fail(error, "bad image size for " + path);
  }
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  if (rgb.size() != w * h) return fail(error, "pixel count does not match image size for " + path);

  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
  try {
    // At the size limit this is 16384 * 16384 * 3 = 805306368 bytes, which still fits a 32-bit
    // size_t.
    bytes.resize(w * h * 3);
    rows.resize(h);
  } catch (const std::bad_alloc&) {
    return fail(error, "out of memory writing " + path);
  }
  for (size_t i = 0; i < w * h; ++i) {
    // The casts keep the low 8 bits, so 0x123456 becomes 0x12, 0x34, 0x56 and the top byte of the
    // pixel is ignored.
    bytes[i * 3 + 0] = static_cast<png_byte>(rgb[i] >> 16);
    bytes[i * 3 + 1] = static_cast<png_byte>(rgb[i] >> 8);
    bytes[i * 3 + 2] = static_cast<png_byte>(rgb[i]);
  }
  for (size_t y = 0; y < h; ++y) rows[y] = bytes.data() + y * w * 3;

  const std::string tmp = path + ".tmp";
  FileCloser file{std::fopen(tmp.c_str(), "wb")};
  if (!file.file) return fail(error, systemError("cannot create", tmp));

  bool ok;
  std::string message;
  {
    // The inner scope destroys the libpng handles before the file they write to is closed.
    WriteHandles handles;
    handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &handles.context, onPngError,
                                          onPngWarning);
    if (handles.png) handles.info = png_create_info_struct(handles.png);
    if (!handles.info) {
      ok = false;
      message = "cannot initialise libpng";
    } else {
      ok = writeStage(handles, file.file, static_cast<png_uint_32>(width),
                      static_cast<png_uint_32>(height), rows.data());
      if (!ok) message = handles.context.message;
    }
  }
  // Ownership leaves the closer here, so the file is closed once and the result of closing can be
  // checked: buffered data may fail to reach the disk only now.
  std::FILE* raw = file.file;
  file.file = nullptr;
  if (ok && (std::fflush(raw) != 0 || std::ferror(raw))) {
    ok = false;
    message = std::strerror(errno);
  }
  // fclose stands first in the condition so that it runs after a failure too; an earlier message
  // is kept.
  if (std::fclose(raw) != 0 && ok) {
    ok = false;
    message = std::strerror(errno);
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
    // The text is built before the remove, which could overwrite errno.
    const std::string reason = systemError("cannot rename " + tmp + " to", path);
    std::remove(tmp.c_str());
    return fail(error, reason);
  }
  if (!ok) {
    std::remove(tmp.c_str());
    return fail(error, "cannot write " + path + ": " + message);
  }
  return true;
}

bool readPng(const std::string& path, int& width, int& height, std::vector<uint32_t>& rgb,
             std::string* error) {
  FileCloser file{std::fopen(path.c_str(), "rb")};
  if (!file.file) return fail(error, systemError("cannot open", path));

  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, file.file) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return fail(error, path + ": not a PNG file");
  }

  ReadHandles handles;
  handles.png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &handles.context, onPngError, onPngWarning);
  if (handles.png) handles.info = png_create_info_struct(handles.png);
  if (!handles.info) return fail(error, path + ": cannot initialise libpng");

  png_uint_32 w = 0, h = 0;
  size_t rowBytes = 0;
  int channels = 0;
  if (!readHeaderStage(handles, file.file, w, h, rowBytes, channels)) {
    return fail(error, path + ": " + handles.context.message);
  }

  std::vector<png_byte> bytes;
  std::vector<png_bytep> rows;
  std::vector<uint32_t> pixels;
  try {
    // The limits in the header stage bound this to 16384 * 4 * 16384 bytes, 1 GiB.
    bytes.resize(rowBytes * h);
    rows.resize(h);
    pixels.resize(static_cast<size_t>(w) * h);
  } catch (const std::bad_alloc&) {
    return fail(error, path + ": out of memory");
  }
  for (size_t y = 0; y < h; ++y) rows[y] = bytes.data() + y * rowBytes;
  if (!readRowsStage(handles, rows.data())) {
    return fail(error, path + ": " + handles.context.message);
  }

  const size_t step = static_cast<size_t>(channels);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      // With 4 channels, pixel 2 starts at byte 8; its fourth byte, the alpha, is skipped without
      // blending.
      const png_byte* p = rows[y] + x * step;
      pixels[y * w + x] = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  rgb = std::move(pixels);
  return true;
}

}  // namespace zimbrook
