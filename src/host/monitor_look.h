#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zimbrook {

// How the window and the page show the 640x350 picture: as it is, each
// pixel a sharp rectangle, or as the colour monitor showed it.
enum class Look { Sharp, Monitor };

// The monitor, drawn on the CPU: the definition that the window's and the
// page's shaders (monitor_look.glsl) are held to, and the pictures of it
// for the documents. Light is added up in linear light, and written out in
// sRGB.
//
// - Each of the 350 lines is the beam's trace: a Gaussian across the line,
//   wider where the beam is brighter (the spot grows with its current), so
//   that its peak never passes full light and the line keeps all its light
//   whatever its width. Dark gaps show between lines. A pixel takes the
//   light of its own line's beam and of the nearer neighbour's.
// - Along a line each dot's edges are softened over a third of a pixel on
//   either side, so a dot alone still reaches its full light at its middle.
// - A share of each dot's light, the larger the brighter the dot, spreads
//   into a glow around it (the phosphor's and the glass's halation): a
//   Gaussian of two pixels, round on the screen.
// - Every part keeps the light it takes: the mean brightness is the sharp
//   picture's but for what clips at full light, and black stays black.
//   All three colour guns of a dot share its beam's shape, so its hue holds.
// - The scan lines need room: from 3 output pixels a line they are drawn in
//   full; below that they fade smoothly into evenly lit lines, gone at 2
//   pixels a line, where they would beat against the output's pixels.
namespace monitor {

inline constexpr int kWidth = 640, kHeight = 350;
// A dot's edges are softened over this much of a pixel on either side.
inline constexpr float kEdge = 1.0f / 3.0f;
// The beam's standard deviation, in lines: kSpotDark + kSpotGrowth times
// the brightest gun's drive (linear light, 0 to 1).
inline constexpr float kSpotDark = 0.22f;
inline constexpr float kSpotGrowth = 0.14f;
// The share of a dot's light that glows, times the brightest gun's light.
inline constexpr float kGlowShare = 0.15f;
// The glow's standard deviation across, in pixels, and how many pixels of
// it are counted either side (across, and down in lines).
inline constexpr float kGlowSpread = 2.0f;
inline constexpr int kGlowReachAcross = 6, kGlowReachDown = 4;
// A line is this many pixel widths tall on the 4:3 screen.
inline constexpr float kLineAspect = (3.0f / 350.0f) / (4.0f / 640.0f);

// sRGB's transfer function, each way.
float linearFromSrgb(float encoded);
float srgbFromLinear(float linear);

// How strongly the scan lines show for a picture drawn this many output
// (device) pixels tall: 0 at 2 pixels a line or fewer, 1 from 3.
float scanLineStrength(int pictureHeight);

// The glow's light at each of the 640x350 pixels, in linear light, three
// floats a pixel, from the picture (0x00RRGGBB).
std::vector<float> glowField(std::span<const uint32_t> picture);

// The picture (640x350, 0x00RRGGBB) as the monitor shows it at width x
// height output pixels (the 4:3 box alone, without the bars): 0x00RRGGBB.
std::vector<uint32_t> draw(std::span<const uint32_t> picture, int width, int height);

}  // namespace monitor

// The shaders' source, the same text the page compiles (monitor_look.glsl).
std::string_view monitorLookShaderSource();

}  // namespace zimbrook
