/*
 * Draws a picture of fixed size onto a window through OpenGL, by way of off-screen passes that
 * turn it into textures of light and glow. Making the object tries one kind of context, then the
 * other, then looks up the entry points, links four programs and allocates the textures and
 * framebuffers. After that, a new picture is uploaded and run through three passes, whose results
 * stay in textures. Drawing only combines those textures into the window, so it can be repeated at
 * other sizes without a new upload. All of it works on the one context and the state set in it, so
 * calls depend on what earlier ones left bound.
 */
#include "host/sdl/monitor_gl.h"

// Must come before the header: it then declares the function pointer types but no functions, so
// nothing here calls OpenGL except through the pointers looked up at run time.
#define GL_GLES_PROTOTYPES 0
#include <GLES3/gl3.h>

#include <string_view>

#include "host/monitor_look.h"

namespace zimbrook {

// The entry points, looked up in whichever library SDL loaded: the same
// calls serve OpenGL ES 3.0 and OpenGL 3.3 core.
#define ZIMBROOK_GL_FUNCTIONS(X)                             \
  X(PFNGLGETSTRINGPROC, GetString)                           \
  X(PFNGLCREATESHADERPROC, CreateShader)                     \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                     \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                   \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                       \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)             \
  X(PFNGLDELETESHADERPROC, DeleteShader)                     \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                   \
  X(PFNGLATTACHSHADERPROC, AttachShader)                     \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                       \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                     \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)           \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                   \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                         \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)         \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                           \
  X(PFNGLUNIFORM1FPROC, Uniform1f)                           \
  X(PFNGLGENTEXTURESPROC, GenTextures)                       \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                 \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                       \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                   \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                   \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                         \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                   \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                       \
  X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)               \
  X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)         \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)               \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)     \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)               \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)               \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)         \
  X(PFNGLVIEWPORTPROC, Viewport)                             \
  X(PFNGLSCISSORPROC, Scissor)                               \
  X(PFNGLENABLEPROC, Enable)                                 \
  X(PFNGLDISABLEPROC, Disable)                               \
  X(PFNGLCLEARCOLORPROC, ClearColor)                         \
  X(PFNGLCLEARPROC, Clear)                                   \
  X(PFNGLDRAWARRAYSPROC, DrawArrays)                         \
  X(PFNGLDRAWBUFFERSPROC, DrawBuffers)                       \
  X(PFNGLFINISHPROC, Finish)

// The entry points and the names of the objects made with them. Everything starts null or zero,
// and zero means not made, which the destructor relies on after a build that stopped halfway.
struct MonitorGl::Gl {
#define ZIMBROOK_GL_MEMBER(type, name) type name = nullptr;
  ZIMBROOK_GL_FUNCTIONS(ZIMBROOK_GL_MEMBER)
#undef ZIMBROOK_GL_MEMBER
  bool es = true;
  GLuint vertexArray = 0;
  // As monitor_look.glsl describes them, in the order of Texture.
  GLuint textures[5] = {};
  // Into drive and glowSource, into glowAcross, into glow.
  GLuint framebuffers[3] = {};
  GLuint drive = 0, glowAcross = 0, glowDown = 0, picture = 0;
  // Where the picture program keeps its height uniform, looked up once in build and set at every
  // draw.
  GLint height = -1;
};

namespace {

constexpr int kWidth = monitor::kWidth, kHeight = monitor::kHeight;
// The margins of black around the dots in the textures that have them.
constexpr int kMarginAcross = monitor::kGlowReachAcross, kMarginDown = monitor::kGlowReachDown;
// The margin is there on both sides, hence twice; the dots start at (kMarginAcross, kMarginDown).
constexpr int kPaddedWidth = kWidth + 2 * kMarginAcross, kPaddedHeight = kHeight + 2 * kMarginDown;

// kTextures is the number of textures, and also stands for no texture in the list of targets in
// build.
enum Texture { kPicture, kDrive, kGlowSource, kGlowAcross, kGlow, kTextures };

// The picture is sRGB, fetched as linear light; the rest are RGBA8 (on
// llvmpipe, fetching sRGB or RGB10_A2 costs several times as much).
struct TextureKind {
  GLint internalFormat;
  // Padded textures have the black margins; linear ones are smoothed between texels when sampled,
  // the others give the nearest texel.
  bool padded, linear;
};
// In the order of Texture, which indexes it. The glow alone is smoothed, and it has no margins.
constexpr TextureKind kKinds[kTextures] = {
    {GL_SRGB8_ALPHA8, false, false}, {GL_RGBA8, true, false}, {GL_RGBA8, true, false},
    {GL_RGBA8, true, false},         {GL_RGBA8, false, true},
};

// Compiles the shared shader source for one stage, with the defines choosing the part of it
// wanted. Returns 0 with the error set on failure, and leaves no shader behind then.
GLuint compile(const MonitorGl::Gl& gl, GLenum stage, const std::string& defines,
               std::string* error) {
  // The version line has to come first in a shader, so this goes ahead of the defines. ES gives
  // fragment shaders no default float precision, so it is stated there.
  const std::string prelude = gl.es ? "#version 300 es\nprecision highp float;\nprecision highp "
                                      "int;\nprecision highp sampler2D;\n"
                                    : "#version 330 core\n";
  const std::string_view body = monitorLookShaderSource();
  // OpenGL joins the three strings into one source. The lengths go with them because a string_view
  // need not end in a null.
  const char* parts[] = {prelude.c_str(), defines.c_str(), body.data()};
  const GLint lengths[] = {static_cast<GLint>(prelude.size()), static_cast<GLint>(defines.size()),
                           static_cast<GLint>(body.size())};
  const GLuint shader = gl.CreateShader(stage);
  gl.ShaderSource(shader, 3, parts, lengths);
  gl.CompileShader(shader);
  GLint ok = GL_FALSE;
  gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok) return shader;
  char log[1024] = "";
  // The message names the first define, cut out after the 8 characters of "#define ": "#define
  // DRIVE" gives DRIVE, and any vertex shader gives VERTEX.
  gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
  *error =
      "its shader does not compile (" + defines.substr(8, defines.find('\n') - 8) + "): " + log;
  gl.DeleteShader(shader);
  return 0;
}

// Builds one program from the same source compiled twice, with VERTEX defined for the vertex
// shader only. Returns 0 with the error set when a step fails, having deleted what it made.
GLuint link(const MonitorGl::Gl& gl, const char* stage, std::string* error) {
  const GLuint vertex =
      compile(gl, GL_VERTEX_SHADER, std::string("#define VERTEX\n#define ") + stage + "\n", error);
  if (!vertex) return 0;
  const GLuint fragment =
      compile(gl, GL_FRAGMENT_SHADER, std::string("#define ") + stage + "\n", error);
  if (!fragment) {
    gl.DeleteShader(vertex);
    return 0;
  }
  const GLuint program = gl.CreateProgram();
  gl.AttachShader(program, vertex);
  gl.AttachShader(program, fragment);
  gl.LinkProgram(program);
  // Attached shaders are only marked here; they go when the program does, so it owns them from now
  // on.
  gl.DeleteShader(vertex);
  gl.DeleteShader(fragment);
  GLint ok = GL_FALSE;
  gl.GetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok) return program;
  char log[1024] = "";
  gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
  *error = std::string("its shaders do not link (") + stage + "): " + log;
  gl.DeleteProgram(program);
  return 0;
}

// A context of the kind asked for, or none.
SDL_GLContext contextOf(SDL_Window* window, bool es) {
  // SDL keeps these attributes between calls and reads them when the context is created, so each
  // try sets all three afresh.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                      es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
  return SDL_GL_CreateContext(window);
}

}  // namespace

std::unique_ptr<MonitorGl> MonitorGl::create(SDL_Window* window, std::string* error) {
  std::unique_ptr<MonitorGl> gpu(new MonitorGl());
  gpu->window_ = window;
  // Needed before the fallback below, which records the kind of context in it.
  gpu->gl_ = std::make_unique<Gl>();
  gpu->context_ = contextOf(window, true);
  if (!gpu->context_) {
    gpu->gl_->es = false;
    gpu->context_ = contextOf(window, false);
  }
  if (!gpu->context_) {
    *error = std::string("(no OpenGL ES 3.0 or OpenGL 3.3 context: ") + SDL_GetError() + ")";
    return nullptr;
  }
  // On failure the destructor runs here and frees whatever build had made by then.
  if (!gpu->build(error)) return nullptr;
  return gpu;
}

// Needs the new context to be current, as SDL leaves it after creating it. Nothing is created
// until every entry point has been found.
bool MonitorGl::build(std::string* error) {
  Gl& gl = *gl_;
#define ZIMBROOK_GL_LOOKUP(type, name)                                 \
  gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name)); \
  if (!gl.name) {                                                      \
    *error = "(the OpenGL library has no gl" #name ")";                \
    return false;                                                      \
  }
  ZIMBROOK_GL_FUNCTIONS(ZIMBROOK_GL_LOOKUP)
#undef ZIMBROOK_GL_LOOKUP
  const auto text = [&](GLenum name) {
    const auto* s = gl.GetString(name);
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string("?");
  };
  description_ = text(GL_VERSION) + ", " + text(GL_RENDERER);
  // Shown when the picture is new or the window changed, never at a pace
  // of the display's own: the presenter keeps the time.
  SDL_GL_SetSwapInterval(0);
  // Each program is linked only if the one before it was, so a picture program means all four are
  // there, and `why` holds the first failure.
  std::string why;
  gl.drive = link(gl, "DRIVE", &why);
  if (gl.drive) gl.glowAcross = link(gl, "GLOW_ACROSS", &why);
  if (gl.glowAcross) gl.glowDown = link(gl, "GLOW_DOWN", &why);
  if (gl.glowDown) gl.picture = link(gl, "PICTURE", &why);
  if (!gl.picture) {
    *error = "(" + why + ")";
    return false;
  }
  // The draws use no vertex data, but a core context still refuses to draw without a vertex array
  // bound.
  gl.GenVertexArrays(1, &gl.vertexArray);
  gl.GenTextures(kTextures, gl.textures);
  gl.GenFramebuffers(3, gl.framebuffers);
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  for (int i = 0; i < kTextures; ++i) {
    const TextureKind& kind = kKinds[i];
    gl.BindTexture(GL_TEXTURE_2D, gl.textures[i]);
    // Null allocates the storage without filling it.
    gl.TexImage2D(GL_TEXTURE_2D, 0, kind.internalFormat, kind.padded ? kPaddedWidth : kWidth,
                  kind.padded ? kPaddedHeight : kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // There are no mipmaps, and the default minifying filter wants them: without this the textures
    // would count as incomplete.
    const GLint filter = kind.linear ? GL_LINEAR : GL_NEAREST;
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  // The picture's words are 0x00RRGGBB, in memory B, G, R, 0: read as
  // they are, with red and blue swapped back.
  gl.BindTexture(GL_TEXTURE_2D, gl.textures[kPicture]);
  // For example, orange 0x00FF8000 lies in memory as 00 80 FF 00 and loads with red 0 and blue FF;
  // after the swap the shader reads red FF, green 80, blue 0.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
  // Each target, its margins black from the start.
  const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
  const Texture targets[3][2] = {
      {kDrive, kGlowSource}, {kGlowAcross, kTextures}, {kGlow, kTextures}};
  // Clearing obeys the scissor, and the margins must be cleared too.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ClearColor(0, 0, 0, 0);
  for (int f = 0; f < 3; ++f) {
    gl.BindFramebuffer(GL_FRAMEBUFFER, gl.framebuffers[f]);
    // Counts the textures attached: two for the first framebuffer, one for the others. The same
    // number of draw buffers is then enabled.
    int attached = 0;
    for (const Texture t : targets[f])
      if (t != kTextures)
        gl.FramebufferTexture2D(GL_FRAMEBUFFER, both[attached++], GL_TEXTURE_2D, gl.textures[t], 0);
    gl.DrawBuffers(attached, both);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *error = "(it cannot draw into a texture)";
      return false;
    }
    gl.Clear(GL_COLOR_BUFFER_BIT);
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl.UseProgram(gl.drive);
  // A sampler is given a texture unit, not a texture, and the program keeps it. These are set
  // once; later code only has to bind the right texture to the unit.
  gl.Uniform1i(gl.GetUniformLocation(gl.drive, "picture"), 0);
  gl.UseProgram(gl.glowAcross);
  gl.Uniform1i(gl.GetUniformLocation(gl.glowAcross, "source"), 0);
  gl.UseProgram(gl.glowDown);
  gl.Uniform1i(gl.GetUniformLocation(gl.glowDown, "source"), 0);
  gl.UseProgram(gl.picture);
  gl.Uniform1i(gl.GetUniformLocation(gl.picture, "drive"), 0);
  gl.Uniform1i(gl.GetUniformLocation(gl.picture, "glow"), 1);
  gl.height = gl.GetUniformLocation(gl.picture, "height");
  return true;
}

MonitorGl::~MonitorGl() {
  if (!context_) return;
  Gl& gl = *gl_;
  // Objects are made only after all lookups succeeded, so any name that is not zero has its delete
  // function.
  if (gl.DeleteProgram) {
    for (GLuint program : {gl.drive, gl.glowAcross, gl.glowDown, gl.picture})
      if (program) gl.DeleteProgram(program);
    if (gl.vertexArray) gl.DeleteVertexArrays(1, &gl.vertexArray);
    if (gl.textures[0]) gl.DeleteTextures(kTextures, gl.textures);
    if (gl.framebuffers[0]) gl.DeleteFramebuffers(3, gl.framebuffers);
  }
  // Last, since the deletions above need the context.
  SDL_GL_DeleteContext(context_);
}

// The picture must hold kWidth * kHeight words, 640 * 350 = 224000: the upload reads that many
// whatever the span's size.
void MonitorGl::setPicture(std::span<const uint32_t> picture) {
  Gl& gl = *gl_;
  gl.BindVertexArray(gl.vertexArray);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, gl.textures[kPicture]);
  gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                   picture.data());
  // Each pass draws the dots alone, within its target's margins.
  gl.Enable(GL_SCISSOR_TEST);
  // Viewport and scissor are the same rectangle, moved in by the margins for a padded target, so
  // the black cleared in build stays as it was.
  const auto pass = [&](int framebuffer, GLuint program, Texture source, bool padded) {
    const int x = padded ? kMarginAcross : 0, y = padded ? kMarginDown : 0;
    gl.BindFramebuffer(GL_FRAMEBUFFER, gl.framebuffers[framebuffer]);
    gl.Viewport(x, y, kWidth, kHeight);
    gl.Scissor(x, y, kWidth, kHeight);
    gl.BindTexture(GL_TEXTURE_2D, gl.textures[source]);
    gl.UseProgram(program);
    gl.DrawArrays(GL_TRIANGLES, 0, 3);
  };
  // The order matters: each pass after the first reads what an earlier one wrote, from drive's
  // glow source to glowAcross to glow, and none reads its own target.
  pass(0, gl.drive, kPicture, true);
  pass(1, gl.glowAcross, kGlowSource, true);
  pass(2, gl.glowDown, kGlowAcross, false);
  // Back to the window, which draw relies on, as it binds no framebuffer itself.
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void MonitorGl::draw(int drawableWidth, int drawableHeight, const SDL_Rect& box, uint32_t border) {
  Gl& gl = *gl_;
  gl.BindVertexArray(gl.vertexArray);
  gl.Enable(GL_SCISSOR_TEST);
  // The bars alone are cleared, where there are any: the picture covers
  // its box. OpenGL counts rows from the bottom.
  gl.ClearColor(static_cast<float>((border >> 16) & 0xff) / 255.0f,
                static_cast<float>((border >> 8) & 0xff) / 255.0f,
                static_cast<float>(border & 0xff) / 255.0f, 1.0f);
  // With a drawable 1000 high and a box at y 100, 700 high, bottom is 1000 - 100 - 700 = 200; the
  // bar above the box then starts at 200 + 700 = 900 and is 100 high.
  const int bottom = drawableHeight - box.y - box.h, right = box.x + box.w;
  // Left and right at full height, then below and above the box at its width, so no two overlap.
  const SDL_Rect bars[] = {{0, 0, box.x, drawableHeight},
                           {right, 0, drawableWidth - right, drawableHeight},
                           {box.x, 0, box.w, bottom},
                           {box.x, bottom + box.h, box.w, box.y}};
  for (const SDL_Rect& bar : bars)
    if (bar.w > 0 && bar.h > 0) {
      gl.Scissor(bar.x, bar.y, bar.w, bar.h);
      gl.Clear(GL_COLOR_BUFFER_BIT);
    }
  gl.Viewport(box.x, bottom, box.w, box.h);
  gl.Scissor(box.x, bottom, box.w, box.h);
  // The units match the samplers set in build: glow on 1, drive on 0.
  gl.ActiveTexture(GL_TEXTURE1);
  gl.BindTexture(GL_TEXTURE_2D, gl.textures[kGlow]);
  gl.ActiveTexture(GL_TEXTURE0);
  gl.BindTexture(GL_TEXTURE_2D, gl.textures[kDrive]);
  gl.UseProgram(gl.picture);
  // Sets the program in use, so it has to follow UseProgram.
  gl.Uniform1f(gl.height, static_cast<float>(box.h));
  gl.DrawArrays(GL_TRIANGLES, 0, 3);
  // What the back buffer holds after a swap is undefined, which is why each draw fills the bars
  // and the box again.
  SDL_GL_SwapWindow(window_);
}

void MonitorGl::finish() { gl_->Finish(); }

}  // namespace zimbrook
