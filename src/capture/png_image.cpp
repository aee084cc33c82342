#include "capture/png_image.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace zimbrook {
namespace {

// Larger than anything this program draws.
constexpr png_uint_32 kMaxDimension = 16384;

// libpng reports errors by calling back and never returning, so the callback
// records the message and longjmps to the setjmp in one of the small stage
// functions below. Those functions own no objects with destructors, which is
// what makes the jump safe in C++; everything needing cleanup lives in the
// callers, whose frames the jump never crosses.
struct PngContext {
  std::jmp_buf jump;
  char message[256] = "";
};

[[noreturn]] void onPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  std::snprintf(context->message, sizeof context->message, "%s", message);
  std::longjmp(context->jump, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

std::string systemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

struct FileCloser {
  std::FILE* file = nullptr;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

struct WriteHandles {
  PngContext context;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteHandles() { png_destroy_write_struct(&png, &info); }
};

bool writeStage(WriteHandles& h, std::FILE* file, png_uint_32 width, png_uint_32 height,
                png_bytepp rows) {
  if (setjmp(h.context.jump)) return false;
  png_init_io(h.png, file);
  // The screen is flat colours: filtering each row gains little, and
  // libpng's default of trying every filter on every row, with a thorough
  // deflate, took most of a snapshot's time. This writes in about a
  // third of it, the files somewhat larger.
  png_set_filter(h.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(h.png, 3);
  png_set_IHDR(h.png, h.info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(h.png, h.info);
  png_write_image(h.png, rows);
  png_write_end(h.png, nullptr);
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
    bytes.resize(w * h * 3);
    rows.resize(h);
  } catch (const std::bad_alloc&) {
    return fail(error, "out of memory writing " + path);
  }
  for (size_t i = 0; i < w * h; ++i) {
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
    WriteHandles handles;
    handles.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &handles.context, onPngError, onPngWarning);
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
  std::FILE* raw = file.file;
  file.file = nullptr;
  if (ok && (std::fflush(raw) != 0 || std::ferror(raw))) {
    ok = false;
    message = std::strerror(errno);
  }
  if (std::fclose(raw) != 0 && ok) {
    ok = false;
    message = std::strerror(errno);
  }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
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

}  // namespace zimbrook
