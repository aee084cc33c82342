// The monitor look's shaders, for OpenGL ES 3.0 / WebGL 2 and OpenGL 3.3.
// Whoever compiles this puts in front of it the version line, the
// precisions where the language has them, and one of VERTEX, GLOW_ACROSS,
// GLOW_DOWN or PICTURE for the stage it wants. host/monitor_look.cpp draws
// the same monitor on the CPU, and explains it; the tests hold these to it.
//
// The 640x350 textures keep the picture's top row as their row 0. The
// picture is an sRGB texture, so that what is fetched is linear light; the
// glow's two textures keep the square root of their light, which loses
// little in 8 bits where the glow fades out.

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

#ifdef VERTEX
// One triangle over the whole target; no vertex buffer needed.
void main() {
  vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
#else
out vec4 colour;
#endif

#if defined(GLOW_ACROSS) || defined(GLOW_DOWN)
uniform sampler2D source;

void main() {
  ivec2 at = ivec2(gl_FragCoord.xy);
#ifdef GLOW_ACROSS
  const int reach = kGlowReachAcross;
  const float spread = kGlowSpread;
  ivec2 step = ivec2(1, 0);
#else
  const int reach = kGlowReachDown;
  const float spread = kGlowSpread / kLineAspect;
  ivec2 step = ivec2(0, 1);
#endif
  // The Gaussian's weights outwards from the middle, exp(-i^2 / 2s^2), by
  // products: each the last times q^(2i - 1), with one exp for them all.
  float q = exp(-1.0 / (2.0 * spread * spread));
  vec3 sum = vec3(0.0);
  float total = 0.0, w = 1.0, ratio = q;
  for (int i = 0; i <= reach; ++i) {
    for (int side = -1; side <= 1; side += 2) {
      if (i == 0 && side > 0) break;
      ivec2 p = at + step * (i * side);
      total += w;
      if (p.x < 0 || p.x >= kWidth || p.y < 0 || p.y >= kHeight) continue;
#ifdef GLOW_ACROSS
      // What glows at each dot: its light times its brightest gun's.
      vec3 light = texelFetch(source, p, 0).rgb;
      sum += w * light * max(light.r, max(light.g, light.b));
#else
      vec3 root = texelFetch(source, p, 0).rgb;
      sum += w * root * root;
#endif
    }
    w *= ratio;
    ratio *= q * q;
  }
  colour = vec4(sqrt(sum / total), 1.0);
}
#endif

#ifdef PICTURE
uniform sampler2D picture;
uniform sampler2D glow;
// The picture's place in the target: its top-left corner, counted from the
// target's top-left, and its size, in pixels; and the target's height.
uniform vec4 box;
uniform float targetHeight;

// What drives the beam at a dot: its light less the share that glows.
vec3 drive(int x, int y) {
  vec3 light = texelFetch(picture, ivec2(x, y), 0).rgb;
  return light * (1.0 - kGlowShare * max(light.r, max(light.g, light.b)));
}

float smoothUnit(float t) {
  t = clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

vec3 srgbFromLinear(vec3 c) {
  return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}

void main() {
  // This pixel's middle in the picture's pixels and lines.
  vec2 at = vec2(gl_FragCoord.x - box.x, targetHeight - gl_FragCoord.y - box.y);
  float u = at.x * float(kWidth) / box.z;
  float v = at.y * float(kHeight) / box.w;
  float strength = smoothUnit(box.w / float(kHeight) - 2.0);
  float tall = min(float(kHeight) / box.w, 1.0);
  float top = v - 0.5 * tall, bottom = v + 0.5 * tall;
  int line = int(floor(v));
  int column = min(int(floor(u)), kWidth - 1);
  float d = u - (float(column) + 0.5);
  int neighbour = clamp(column + (d >= 0.0 ? 1 : -1), 0, kWidth - 1);
  float towards = smoothUnit((abs(d) - 0.5 + kEdge) / (2.0 * kEdge));
  vec3 sum = vec3(0.0);
  // This pixel's line and the nearer of its neighbours: the beam of the
  // farther one lights it by less than 1/400 of its light.
  int nearer = v - float(line) < 0.5 ? line - 1 : line + 1;
  for (int i = 0; i < 2; ++i) {
    int r = i == 0 ? line : nearer;
    if (r < 0 || r >= kHeight) continue;
    vec3 beam = mix(drive(column, r), drive(neighbour, r), towards);
    float centre = float(r) + 0.5;
    float spot = kSpotDark + kSpotGrowth * max(beam.r, max(beam.g, beam.b));
    float even = max(0.0, min(bottom, float(r + 1)) - max(top, float(r))) / tall;
    // The beam over this pixel's height: a Gaussian widened by the box's
    // own variance.
    float spread2 = spot * spot + tall * tall / 12.0;
    float t = v - centre;
    float traced = exp(-t * t / (2.0 * spread2)) * inversesqrt(2.0 * kPi * spread2);
    sum += beam * mix(even, traced, strength);
  }
  vec3 root = texture(glow, vec2(u / float(kWidth), v / float(kHeight))).rgb;
  colour = vec4(srgbFromLinear(clamp(sum + kGlowShare * root * root, 0.0, 1.0)), 1.0);
}
#endif
