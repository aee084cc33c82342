#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zimbrook {

// The monitor look on the GPU, through an OpenGL context of the window's:
// OpenGL ES 3.0 where there is one (WebGL 2's language, the page's), else
// OpenGL 3.3 core. The picture is a texture, updated with its glow only
// when it changed; drawing it again at another size costs one pass.
class MonitorGl {
 public:
  // Nothing, with `error` set, when the window can have no such context.
  // The window was created with SDL_WINDOW_OPENGL.
  static std::unique_ptr<MonitorGl> create(SDL_Window* window, std::string* error);
  ~MonitorGl();
  MonitorGl(const MonitorGl&) = delete;
  MonitorGl& operator=(const MonitorGl&) = delete;

  // A new picture (640x350, 0x00RRGGBB): its texture and its glow.
  void setPicture(std::span<const uint32_t> picture);
  // The whole drawable: the bars in `border` (0x00RRGGBB) and the picture
  // in `box`, counted from the top-left; then shown.
  void draw(int drawableWidth, int drawableHeight, const SDL_Rect& box, uint32_t border);
  // Waits until the GPU has drawn everything asked of it (for timing).
  void finish();
  // The context's kind and renderer, as the bench reports it.
  const std::string& description() const { return description_; }

  struct Gl;

 private:
  MonitorGl() = default;
  bool build(std::string* error);

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  std::unique_ptr<Gl> gl_;
  std::string description_;
};

}  // namespace zimbrook
