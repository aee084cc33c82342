/*
 * Renders a 640x350 picture as a monitor image on the CPU, pixel by output pixel. draw() decodes
 * the picture to linear light, has glowField() blur the glowing part, then adds two beam lines and
 * the glow for each output pixel and encodes the sum as sRGB. The light is split between the two
 * paths: drive() takes from the beam what the glow later adds back, so both must use the same
 * share and the same brightest gun. Nothing is kept between calls.
 */
#include "host/monitor_look.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "host/monitor_look_shader.h"

namespace zimbrook {

std::string_view monitorLookShaderSource() { return kMonitorLookShader; }

namespace monitor {

namespace {

// The share of a unit beam of this spread (in lines) that an output pixel
// `tall` lines high, its middle `t` lines from the beam's, takes, per line
// of its height: the Gaussian widened by the pixel's own variance, close to
// the Gaussian's mean over the pixel, and one exp where that takes two erf.
float beamAt(float t, float spread, float tall) {
  // A box's variance is its height squared over 12. At a third of a line tall it adds 1/108,
  // taking the darkest beam's 0.0484 to about 0.0577. The divisor below uses the widened value
  // too, so the area stays 1.
  const float spread2 = spread * spread + tall * tall / 12.0f;
  return std::exp(-t * t / (2.0f * spread2)) /
         std::sqrt(2.0f * std::numbers::pi_v<float> * spread2);
}

// Flat at both ends, so fades built on it start and stop without a visible step; input outside 0
// to 1 is clamped.
float smoothUnit(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct Rgb {
  float r = 0, g = 0, b = 0;
  float brightest() const { return std::max(r, std::max(g, b)); }
};

Rgb mix(Rgb a, Rgb b, float w) {
  return {a.r + (b.r - a.r) * w, a.g + (b.g - a.g) * w, a.b + (b.b - a.b) * w};
}

// The picture in linear light. The table saves a power function per channel, and the top byte of a
// pixel is ignored. at() checks no bounds: the picture must hold kWidth * kHeight pixels and
// callers must keep x and y inside.
class Linear {
 public:
  explicit Linear(std::span<const uint32_t> picture) : light_(picture.size()) {
    std::array<float, 256> table;
    for (int i = 0; i < 256; ++i) table[i] = linearFromSrgb(static_cast<float>(i) / 255.0f);
    for (size_t i = 0; i < picture.size(); ++i)
      light_[i] = {table[(picture[i] >> 16) & 0xff], table[(picture[i] >> 8) & 0xff],
                   table[picture[i] & 0xff]};
  }
  Rgb at(int x, int y) const { return light_[static_cast<size_t>(y) * kWidth + x]; }

 private:
  std::vector<Rgb> light_;
};

// What drives the beam at a dot: its light less the share that glows.
Rgb drive(Rgb light) {
  // Full white keeps 0.85 for the beam and gives 0.15 to the glow; a grey of 0.5 gives up only
  // 0.075 of its light.
  const float keep = 1.0f - kGlowShare * light.brightest();
  return {light.r * keep, light.g * keep, light.b * keep};
}

std::vector<float> gaussianWeights(float sigma, int reach) {
  std::vector<float> w(2 * reach + 1);
  float sum = 0;
  for (int i = -reach; i <= reach; ++i) {
    w[i + reach] = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
    sum += w[i + reach];
  }
  // Dividing by the sum makes up for the tails cut off at reach, so a blur neither adds nor loses
  // light away from the picture's edges.
  for (float& v : w) v /= sum;
  return w;
}

}  // namespace

float linearFromSrgb(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float srgbFromLinear(float c) {
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

float scanLineStrength(int pictureHeight) {
  // At 875 rows a line has 2.5 pixels, which gives a strength of 0.5.
  return smoothUnit(static_cast<float>(pictureHeight) / kHeight - 2.0f);
}

std::vector<float> glowField(std::span<const uint32_t> picture) {
  const Linear light(picture);
  const auto across = gaussianWeights(kGlowSpread, kGlowReachAcross);
  // Dividing by the line's aspect, about 1.37, turns 2 pixels into about 1.46 lines, which keeps
  // the glow round.
  const auto down = gaussianWeights(kGlowSpread / kLineAspect, kGlowReachDown);
  // What glows at each dot: its light times its brightest gun's.
  std::vector<Rgb> source(static_cast<size_t>(kWidth) * kHeight), first(source.size());
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb l = light.at(x, y);
      const float m = l.brightest();
      source[static_cast<size_t>(y) * kWidth + x] = {l.r * m, l.g * m, l.b * m};
    }
  // One blur pass along (dx, dy). Samples outside the picture count as black and the weights are
  // not rescaled, so the glow dims towards the edges.
  auto spread = [](const std::vector<Rgb>& in, std::vector<Rgb>& out, const std::vector<float>& w,
                   int reach, int dx, int dy) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        Rgb sum;
        for (int i = -reach; i <= reach; ++i) {
          const int sx = x + i * dx, sy = y + i * dy;
          if (sx < 0 || sx >= kWidth || sy < 0 || sy >= kHeight) continue;
          const Rgb v = in[static_cast<size_t>(sy) * kWidth + sx];
          const float k = w[i + reach];
          sum.r += v.r * k;
          sum.g += v.g * k;
          sum.b += v.b * k;
        }
        out[static_cast<size_t>(y) * kWidth + x] = sum;
      }
  };
  spread(source, first, across, kGlowReachAcross, 1, 0);
  // A Gaussian splits into a pass across and a pass down, far cheaper than a full square. Each
  // pass reads neighbours, so it needs a separate output; this one can overwrite source because it
  // reads only first.
  spread(first, source, down, kGlowReachDown, 0, 1);
  std::vector<float> field(source.size() * 3);
  for (size_t i = 0; i < source.size(); ++i) {
    field[3 * i] = source[i].r;
    field[3 * i + 1] = source[i].g;
    field[3 * i + 2] = source[i].b;
  }
  return field;
}

std::vector<uint32_t> draw(std::span<const uint32_t> picture, int width, int height) {
  const Linear light(picture);
  const std::vector<float> glow = glowField(picture);
  const float strength = scanLineStrength(height);
  // One output pixel's height in lines; as a box, at most a line.
  const float tall = std::min(static_cast<float>(kHeight) / static_cast<float>(height), 1.0f);
  auto glowAt = [&](int x, int y, int c) {
    x = std::clamp(x, 0, kWidth - 1);
    y = std::clamp(y, 0, kHeight - 1);
    return glow[(static_cast<size_t>(y) * kWidth + x) * 3 + c];
  };
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (int oy = 0; oy < height; ++oy) {
    const float v = (static_cast<float>(oy) + 0.5f) * kHeight / static_cast<float>(height);
    const int line = static_cast<int>(std::floor(v));
    const float top = v - 0.5f * tall, bottom = v + 0.5f * tall;
    for (int ox = 0; ox < width; ++ox) {
      const float u = (static_cast<float>(ox) + 0.5f) * kWidth / static_cast<float>(width);
      const int column = std::min(static_cast<int>(std::floor(u)), kWidth - 1);
      const float d = u - (static_cast<float>(column) + 0.5f);
      const int neighbour = std::clamp(column + (d >= 0 ? 1 : -1), 0, kWidth - 1);
      // Zero up to 1/6 of a pixel from the dot's middle and 0.5 at its edge, where the neighbour's
      // mix meets it at the same value. At the picture's sides the neighbour is the dot itself, so
      // nothing changes.
      const float towards = smoothUnit((std::fabs(d) - 0.5f + kEdge) / (2.0f * kEdge));
      Rgb sum;
      // This pixel's line and the nearer of its neighbours: the beam of
      // the farther one lights it by less than 1/400 of its light.
      const int nearer = v - static_cast<float>(line) < 0.5f ? line - 1 : line + 1;
      for (const int r : {line, nearer}) {
        if (r < 0 || r >= kHeight) continue;
        const Rgb beam = mix(drive(light.at(column, r)), drive(light.at(neighbour, r)), towards);
        const float centre = static_cast<float>(r) + 0.5f;
        const float sigma = kSpotDark + kSpotGrowth * beam.brightest();
        // The share of the pixel's box that lies on line r. The box is at most a line tall, so it
        // never reaches past these two lines.
        const float even = std::max(0.0f, std::min(bottom, static_cast<float>(r + 1)) -
                                              std::max(top, static_cast<float>(r))) /
                           tall;
        const float traced = beamAt(v - centre, sigma, tall);
        const float w = even + (traced - even) * strength;
        sum.r += beam.r * w;
        sum.g += beam.g * w;
        sum.b += beam.b * w;
      }
      // The glow between its samples at the dots' middles.
      const float gx = u - 0.5f, gy = v - 0.5f;
      // floor, not a plain cast, because gx and gy are negative in the first half dot; the index
      // -1 is then clamped to the edge by glowAt.
      const int x0 = static_cast<int>(std::floor(gx)), y0 = static_cast<int>(std::floor(gy));
      const float fx = gx - static_cast<float>(x0), fy = gy - static_cast<float>(y0);
      uint32_t pixel = 0;
      const float channels[3] = {sum.r, sum.g, sum.b};
      for (int c = 0; c < 3; ++c) {
        const float g = (glowAt(x0, y0, c) * (1 - fx) + glowAt(x0 + 1, y0, c) * fx) * (1 - fy) +
                        (glowAt(x0, y0 + 1, c) * (1 - fx) + glowAt(x0 + 1, y0 + 1, c) * fx) * fy;
        // Clamping before encoding keeps each byte within 255, so no channel spills into the next
        // when packed.
        const float lit = std::clamp(channels[c] + kGlowShare * g, 0.0f, 1.0f);
        const auto byte = static_cast<uint32_t>(std::lround(srgbFromLinear(lit) * 255.0f));
        pixel |= byte << (16 - 8 * c);
      }
      out[static_cast<size_t>(oy) * width + ox] = pixel;
    }
  }
  return out;
}

}  // namespace monitor
}  // namespace zimbrook
