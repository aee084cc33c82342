// The monitor look's shaders, for OpenGL ES 3.0 / WebGL 2 and OpenGL 3.3.
// host/monitor_look.cpp draws the same monitor on the CPU, and explains it;
// the tests hold these to it.
//
// Programs. Each is one of DRIVE, GLOW_ACROSS, GLOW_DOWN or PICTURE. Its
// vertex shader is this text after the version line, the precisions where
// the language has them (highp float, int and sampler2D), "#define VERTEX"
// and "#define" the program's name; its fragment shader the same without
// VERTEX. Each draw is one triangle, drawArrays(TRIANGLES, 0, 3), with no
// vertex buffer (an empty vertex array), no blending, no depth, and the
// scissor test on with the scissor box equal to the viewport.
//
// Textures. Row 0 is the picture's top row; all are CLAMP_TO_EDGE, one
// level, no mipmaps, and every render target is linear (none is sRGB):
//   picture     640x350, SRGB8_ALPHA8, NEAREST: the picture, uploaded as
//               R, G, B and any alpha per texel, so that it is fetched as
//               linear light.
//   drive       652x358, RGBA8, NEAREST: the square root of what drives
//               the beam at each dot.
//   glowSource  652x358, RGBA8, NEAREST: the square root of what glows at
//               each dot.
//   glowAcross  652x358, RGBA8, NEAREST: the square root of the glow
//               spread across.
//   glow        640x350, RGBA8, LINEAR: the square root of the glow.
// The 652x358 ones hold the 640x350 dots at (6, 4) within black margins, 6
// texels either side and 4 above and below, so that the passes reading
// them need no bounds: each is cleared to (0, 0, 0, 0) once when made, and
// only its middle 640x350 is drawn after. Square roots keep the fine steps
// of the dark end in 8 bits.
//
// Passes, when the picture changes: upload it into `picture`; then, each
// pass into its own framebuffer, the viewport (6, 4, 640, 350) in the
// 652x358 targets and (0, 0, 640, 350) in `glow`:
//   DRIVE        reads picture on unit 0 (uniform `picture`); writes drive
//                at colour attachment 0 and glowSource at attachment 1,
//                draw buffers COLOR_ATTACHMENT0 and COLOR_ATTACHMENT1.
//   GLOW_ACROSS  reads glowSource on unit 0 (uniform `source`); writes
//                glowAcross.
//   GLOW_DOWN    reads glowAcross on unit 0 (uniform `source`); writes glow.
// Every frame, into the default framebuffer, whose rows OpenGL counts from
// the bottom: the bars outside the picture's box are cleared to the
// border's colour (scissored clears; the box itself needs none), then
//   PICTURE      reads drive on unit 0 (uniform `drive`) and glow on unit 1
//                (uniform `glow`); uniform `height` is the box's height in
//                pixels (a float); the viewport is the box. It writes sRGB
//                itself: the framebuffer must not encode it again.

const float kPi = 3.14159265;
const float kEdge = 1.0 / 3.0;
const float kSpotDark = 0.22;
const float kSpotGrowth = 0.14;
const float kGlowShare = 0.15;
const float kGlowSpread = 2.0;
const int kGlowReachAcross = 6;
const int kGlowReachDown = 4;
const float kLineAspect = (3.0 / 350.0) / (4.0 / 640.0);
const int kWidth = 640;
const int kHeight = 350;
// Where the dots are in the textures with margins.
const ivec2 kMargin = ivec2(kGlowReachAcross, kGlowReachDown);

#ifdef VERTEX
#ifdef PICTURE
out vec2 place;
#endif
// One triangle over the whole viewport; no vertex buffer needed.
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
#ifdef PICTURE
  // The viewport is the picture's box: its dots and lines, from its top.
  place = vec2(corner.x, 1.0 - corner.y) * vec2(kWidth, kHeight);
#endif
}
#else
// The fragment shaders.
layout(location = 0) out vec4 colour;

#ifdef DRIVE
uniform sampler2D picture;
layout(location = 1) out vec4 glowing;

void main() {
  vec3 light = texelFetch(picture, ivec2(gl_FragCoord.xy) - kMargin, 0).rgb;
  float brightest = max(light.r, max(light.g, light.b));
  // What drives the beam at a dot: its light less the share that glows.
  colour = vec4(sqrt(light * (1.0 - kGlowShare * brightest)), 1.0);
  // What glows at each dot: its light times its brightest gun's.
  glowing = vec4(sqrt(light * brightest), 1.0);
}
#endif

#if defined(GLOW_ACROSS) || defined(GLOW_DOWN)
uniform sampler2D source;

void main() {
#ifdef GLOW_ACROSS
  const int reach = kGlowReachAcross;
  const float spread = kGlowSpread;
  const ivec2 apart = ivec2(1, 0);
  ivec2 at = ivec2(gl_FragCoord.xy);
#else
  const int reach = kGlowReachDown;
  const float spread = kGlowSpread / kLineAspect;
  const ivec2 apart = ivec2(0, 1);
  ivec2 at = ivec2(gl_FragCoord.xy) + kMargin;
#endif
  // A Gaussian's taps, all counted in its total: the margins are black,
  // so what falls past the picture's edge is dark.
  vec3 root = texelFetch(source, at, 0).rgb;
  vec3 sum = root * root;
  float total = 1.0;
  for (int i = 1; i <= reach; ++i) {
    float w = exp(-float(i * i) / (2.0 * spread * spread));
    vec3 before = texelFetch(source, at - apart * i, 0).rgb;
    vec3 after = texelFetch(source, at + apart * i, 0).rgb;
    sum += w * (before * before + after * after);
    total += 2.0 * w;
  }
  colour = vec4(sqrt(sum / total), 1.0);
}
#endif

#ifdef PICTURE
uniform sampler2D drive;
uniform sampler2D glow;
// The picture's height in the target's pixels.
uniform float height;
// This pixel's middle in the picture's dots and lines.
in vec2 place;

vec3 driveAt(int x, int y) {
  vec3 root = texelFetch(drive, ivec2(x, y) + kMargin, 0).rgb;
  return root * root;
}

float smoothUnit(float t) {
  t = clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// sRGB's encoding: above its straight foot, a polynomial in the fourth root
// that keeps within 0.01/255 of 1.055 c^(1/2.4) - 0.055.
vec3 srgbFromLinear(vec3 c) {
  vec3 y = sqrt(sqrt(c));
  vec3 curve =
      -0.06461074 + y * (0.19613012 + y * (1.12269602 + y * (-0.33551664 + y * 0.08133561)));
  return mix(c * 12.92, curve, greaterThan(c, vec3(0.0031308)));
}

float brightest(vec3 c) { return max(c.r, max(c.g, c.b)); }

void main() {
  vec2 uv = place;
  float strength = smoothUnit(height / float(kHeight) - 2.0);
  // This pixel's height in lines, as a box at most a line tall.
  float tall = min(float(kHeight) / height, 1.0);
  // Along the line: the dot under the pixel, and the nearer neighbour it
  // softens towards.
  int column = min(int(uv.x), kWidth - 1);
  float d = uv.x - (float(column) + 0.5);
  int neighbour = clamp(column + (d >= 0.0 ? 1 : -1), 0, kWidth - 1);
  float towards = smoothUnit((abs(d) - 0.5 + kEdge) / (2.0 * kEdge));
  // Down: the lines either side of this pixel's middle, which is `t` below
  // the middle of the one above. The beam of the next farther lights it by
  // less than 1/400 of its light. Past the picture's top and bottom they
  // are the margin's black.
  int above = int(floor(uv.y - 0.5));
  float t = uv.y - 0.5 - float(above);
  vec3 beamAbove = mix(driveAt(column, above), driveAt(neighbour, above), towards);
  vec3 beamBelow = mix(driveAt(column, above + 1), driveAt(neighbour, above + 1), towards);
  // Evenly lit lines: the share of the pixel's box that each covers.
  vec2 from = vec2(float(above), float(above + 1));
  vec2 even = max(min(from + 1.0, uv.y + 0.5 * tall) - max(from, uv.y - 0.5 * tall), 0.0) / tall;
  // Traced: each line's Gaussian, its spread growing with its beam's
  // brightest gun, widened by the box's own variance.
  vec2 spot = kSpotDark + kSpotGrowth * vec2(brightest(beamAbove), brightest(beamBelow));
  vec2 reciprocal = inversesqrt(spot * spot + tall * tall / 12.0);
  vec2 z = vec2(t, t - 1.0) * reciprocal;
  vec2 traced = exp(-0.5 * z * z) * reciprocal * (1.0 / sqrt(2.0 * kPi));
  vec2 share = mix(even, traced, strength);
  vec3 sum = beamAbove * share.x + beamBelow * share.y;
  vec3 root = texture(glow, uv / vec2(kWidth, kHeight)).rgb;
  colour = vec4(srgbFromLinear(clamp(sum + kGlowShare * root * root, 0.0, 1.0)), 1.0);
}
#endif
#endif  // VERTEX
