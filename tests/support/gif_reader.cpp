/*
 * Decodes a GIF through giflib into frames of palette indices and replays them as RGB pictures.
 * readGif copies what it needs out of giflib's structure before closing it, so the animation
 * stands on its own afterwards. paint draws one frame over the canvas the frame before it left, so
 * frames go in order from 0. The 480-row stretch is separate and works on a finished 350-row
 * picture.
 */
#include "support/gif_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <numeric>

namespace zimbrook {

namespace {

// No map gives an empty table, which paint takes as a sign to use the global one.
std::vector<uint32_t> coloursOf(const ColorMapObject* map) {
  std::vector<uint32_t> colours;
  if (!map) return colours;
  for (int i = 0; i < map->ColorCount; ++i) {
    const GifColorType& c = map->Colors[i];
    colours.push_back(uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue);
  }
  return colours;
}

bool hasApplicationBlock(int count, const ExtensionBlock* blocks) {
  for (int i = 0; i < count; ++i)
    if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE) return true;
  return false;
}

}  // namespace

int GifAnimation::totalCentis() const {
  return std::accumulate(frames.begin(), frames.end(), 0,
                         [](int sum, const Frame& f) { return sum + f.delayCentis; });
}

// `frame` must be a valid index and the frame must lie within the screen, as neither is checked
// here. The disposal mode plays no part.
void GifAnimation::paint(size_t frame, std::vector<uint32_t>& canvas) const {
  // A canvas of the wrong size is started afresh too, from global colour 0, or black without a
  // global table.
  if (frame == 0 || canvas.size() != size_t(width) * size_t(height))
    canvas.assign(size_t(width) * size_t(height), globalColours.empty() ? 0 : globalColours[0]);
  const Frame& f = frames[frame];
  const std::vector<uint32_t>& colours = f.localColours.empty() ? globalColours : f.localColours;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint8_t index = f.indices[size_t(y) * size_t(f.width) + size_t(x)];
      if (index == f.transparent) continue;
      // An index beyond the table gives 0xFFFFFFFF, which no table colour can equal, since their
      // top byte is 0.
      canvas[size_t(f.top + y) * size_t(width) + size_t(f.left + x)] =
          index < colours.size() ? colours[index] : 0xFFFFFFFFu;
    }
}

bool readGif(const std::string& path, GifAnimation& animation, std::string* error) {
  int code = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
  if (!gif) {
    if (error) *error = path + ": " + GifErrorString(code);
    return false;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    // The reason is read before the close, which frees `gif`.
    if (error) *error = path + ": " + GifErrorString(gif->Error);
    DGifCloseFile(gif, &code);
    return false;
  }
  GifAnimation a;
  a.width = gif->SWidth;
  a.height = gif->SHeight;
  a.globalColours = coloursOf(gif->SColorMap);
  a.hasApplicationExtension = hasApplicationBlock(gif->ExtensionBlockCount, gif->ExtensionBlocks);
  // giflib keeps the extensions before an image with that image and those after the last one with
  // the file, so both places are searched.
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    a.hasApplicationExtension =
        a.hasApplicationExtension ||
        hasApplicationBlock(image.ExtensionBlockCount, image.ExtensionBlocks);
    GifAnimation::Frame f;
    f.left = image.ImageDesc.Left;
    f.top = image.ImageDesc.Top;
    f.width = image.ImageDesc.Width;
    f.height = image.ImageDesc.Height;
    f.interlaced = image.ImageDesc.Interlace;
    f.localColours = coloursOf(image.ImageDesc.ColorMap);
    f.indices.assign(image.RasterBits, image.RasterBits + size_t(f.width) * size_t(f.height));
    GraphicsControlBlock control{};
    // Without a graphics control the frame keeps its defaults: no delay and no transparent index.
    if (DGifSavedExtensionToGCB(gif, i, &control) == GIF_OK) {
      f.delayCentis = control.DelayTime;
      f.disposal = control.DisposalMode;
      f.transparent = control.TransparentColor;
    }
    a.frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &code);
  animation = std::move(a);
  return true;
}

std::vector<uint32_t> rowsAsShownAt480(const std::vector<uint32_t>& picture350) {
  constexpr int kWidth = 640, kSourceRows = 350, kRows = 480;
  std::vector<uint32_t> shown(size_t(kWidth) * kRows);
  for (int y = 0; y < kRows; ++y) {
    // The middle of row y is y + 1/2, scaled by 350/480 and kept in whole numbers. Row 1 gives
    // 1050/960 = 1 and row 2 gives 1750/960 = 1, so source row 1 shows twice; row 479 gives 349,
    // the last.
    const int source = (2 * y + 1) * kSourceRows / (2 * kRows);
    std::copy_n(&picture350[size_t(source) * kWidth], kWidth, &shown[size_t(y) * kWidth]);
  }
  return shown;
}

}  // namespace zimbrook
