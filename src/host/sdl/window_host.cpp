#include "host/sdl/window_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "capture/png_image.h"
#include "host/sdl/desktop_watch.h"
#include "host/sdl/screenshot_folder.h"
#include "host/sdl/sdl_keys.h"
#include "host/sdl/window_icon.h"

namespace zimbrook {

namespace {

constexpr int kWidth = VideoMemory::kWidth;
constexpr int kHeight = VideoMemory::kHeight;
// The picture's shape on the monitor, and its size at scale 1.
constexpr int kAspectWidth = 640, kAspectHeight = 480;
constexpr const char* kTitle = "Zimbrook";

std::string sdlError(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

}  // namespace

bool WindowHost::displayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return (x11 && *x11) || (wayland && *wayland) || (driver && *driver);
}

SDL_Rect WindowHost::pictureRect(int width, int height) {
  int w = width, h = height;
  if (static_cast<long>(width) * kAspectHeight > static_cast<long>(height) * kAspectWidth)
    w = static_cast<int>(static_cast<long>(height) * kAspectWidth / kAspectHeight);
  else
    h = static_cast<int>(static_cast<long>(width) * kAspectHeight / kAspectWidth);
  return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

std::string WindowHost::screenshotName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "zimbrook-%Y%m%d-%H%M%S.png", &local);
  return name;
}

bool WindowHost::open(const Settings& settings, std::string* error) {
  settings_ = settings;
  if (!displayAvailable()) {
    *error = "cannot open a window: there is no desktop (DISPLAY and WAYLAND_DISPLAY are not set)";
    return false;
  }
  // The program's own handlers end the run on SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window's class on X11 and its app id on Wayland are the menu
  // entry's name, which is how a desktop matches the window to the entry
  // (its icon, its place in a dock); a class given by hand is kept. SDL
  // reads these from the environment as the video starts.
  setenv("SDL_VIDEO_X11_WMCLASS", ZIMBROOK_APP_ID, 0);
  setenv("SDL_VIDEO_WAYLAND_WMCLASS", ZIMBROOK_APP_ID, 0);
  // The name shown where the desktop lists programs (the sound's mixer).
  SDL_SetHint(SDL_HINT_APP_NAME, kTitle);
  // The picture is scaled by the presenter itself into the window's own
  // pixels; a graphics library stack would cost more memory than the whole
  // program does.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = sdlError("cannot open a window");
    return false;
  }
  int scale = settings.scale;
  SDL_DisplayMode mode{};
  if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0)
    refreshHz_ = mode.refresh_rate;
  if (scale == 0) {
    SDL_Rect usable{0, 0, 2 * kAspectWidth, 2 * kAspectHeight};
    SDL_GetDisplayUsableBounds(0, &usable);
    scale = std::max(2, std::min(usable.w / kAspectWidth, usable.h / kAspectHeight));
  }
  const int width = scale * kAspectWidth, height = scale * kAspectHeight;
  if (settings.look == Look::Monitor) {
    std::string why;
    if (createWindow(width, height, true, error)) {
      gpu_ = MonitorGl::create(window_, &why);
      if (!gpu_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
      }
    } else {
      why = std::string("(") + SDL_GetError() + ")";
    }
    if (!gpu_)
      std::fprintf(stderr, "zimbrook: no monitor look %s; showing the picture sharp\n",
                   why.c_str());
  }
  if (!window_ && !createWindow(width, height, false, error)) {
    close();
    return false;
  }
  watchTheDesktop();
  wakeEvent_ = SDL_RegisterEvents(1);
  frame_.assign(static_cast<size_t>(kWidth) * kHeight, 0);
  shown_ = frame_;
  redraw_ = true;
  SDL_StartTextInput();
  return true;
}

bool WindowHost::createWindow(int width, int height, bool opengl, std::string* error) {
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (settings_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // The monitor look is drawn in the display's own pixels, however many
  // a desktop's scaling puts in each of the window's.
  if (opengl) flags |= SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  window_ = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                             flags);
  if (!window_) {
    *error = sdlError("cannot open a window");
    return false;
  }
  SDL_SetWindowMinimumSize(window_, kAspectWidth / 4, kAspectHeight / 4);
  // The menu's icon, for the title bar and the task switcher. SDL copies
  // the pixels.
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
          const_cast<uint32_t*>(kWindowIcon), kWindowIconSize, kWindowIconSize, 32,
          kWindowIconSize * 4, SDL_PIXELFORMAT_RGB888)) {
    SDL_SetWindowIcon(window_, icon);
    SDL_FreeSurface(icon);
  }
  if (!opengl && !SDL_GetWindowSurface(window_)) {
    *error = sdlError("cannot draw in the window");
    return false;
  }
  return true;
}

void WindowHost::watchTheDesktop() { watchDesktopConnection(window_, onDesktopLost, this); }

// The run ends as if the window were closed, from inside the call that met
// the broken connection: nothing of SDL's or Xlib's can be used again, so
// the script is let finish, the outputs completed, and the process ends.
void WindowHost::onDesktopLost(void* self) {
  auto* host = static_cast<WindowHost*>(self);
  std::fprintf(stderr, "zimbrook: the desktop went away (the X server closed the connection); "
                       "the run ends\n");
  int status = 0;
  if (host->machine_) {
    host->machine_->requestQuit();
    // The script ends at its next look at the keyboard; a second is ample.
    for (int i = 0; i < 1000 && !host->ended_.load(); ++i) SDL_Delay(5);
    host->audio_.close();
    if (host->settings_.afterDesktopLost) status = host->settings_.afterDesktopLost();
  }
  std::fflush(nullptr);
  _exit(status);
}

void WindowHost::start(Machine& machine, SpeakerFanOut& sound) {
  if (settings_.mute) return;
  if (const auto why = startSound(&audio_, machine.clock, settings_.timeScale, sound))
    std::fprintf(stderr, "zimbrook: no sound %s%s\n", why->c_str(),
                 why->starts_with("(") ? "; playing on silently" : "");
}

void WindowHost::close() {
  audio_.close();
  gpu_.reset();
  if (window_) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    shownSurface_ = nullptr;
  }
  // Also after a window that failed to open.
  SDL_Quit();
}

void WindowHost::scriptEnded() {
  ended_.store(true);
  if (wakeEvent_ != 0 && wakeEvent_ != static_cast<Uint32>(-1)) {
    SDL_Event wake{};
    wake.type = wakeEvent_;
    SDL_PushEvent(&wake);
  }
}

void WindowHost::run(Machine& machine) {
  machine_ = &machine;
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  const Uint64 frameTicks = frequency / static_cast<Uint64>(refreshHz_);
  Uint64 nextFrame = SDL_GetPerformanceCounter();
  while (!ended_.load()) {
    // Input between frames is taken as it comes; the frame is drawn on time.
    SDL_Event event;
    for (;;) {
      const Uint64 now = SDL_GetPerformanceCounter();
      if (now >= nextFrame) break;
      const auto waitMs = static_cast<int>((nextFrame - now) * 1000 / frequency);
      if (!SDL_WaitEventTimeout(&event, std::max(1, waitMs))) continue;
      handle(event, machine);
      if (ended_.load()) break;
    }
    while (SDL_PollEvent(&event)) handle(event, machine);
    restoreTitleWhenDue();
    present(machine);
    nextFrame += frameTicks;
    const Uint64 now = SDL_GetPerformanceCounter();
    // After a stall (a minimised window, a busy host) go on from now.
    if (now > nextFrame + frameTicks) nextFrame = now + frameTicks;
  }
  // The display found at start, given back blank, for the last instant.
  present(machine);
}

void WindowHost::handle(const SDL_Event& event, Machine& machine) {
  switch (event.type) {
    case SDL_QUIT: machine.requestQuit(); break;
    case SDL_KEYDOWN: {
      const KeyPress press =
          keyDown(event.key.keysym.scancode, event.key.keysym.sym, event.key.keysym.mod);
      swallowText_ = press.swallowText;
      for (const KeyStroke& stroke : press.strokes) machine.keys.push(stroke);
      if (press.action == WindowAction::ToggleFullscreen) toggleFullscreen();
      if (press.action == WindowAction::Screenshot && !event.key.repeat) saveScreenshot(machine);
      break;
    }
    case SDL_KEYUP: swallowText_ = false; break;
    case SDL_AUDIODEVICEREMOVED:
      // The music keeps its own time, so the run goes on the same, unheard.
      if (!event.adevice.iscapture && !soundLost_) {
        soundLost_ = true;
        std::fprintf(stderr, "zimbrook: the sound device went away; playing on silently\n");
      }
      break;
    case SDL_WINDOWEVENT:
      // Uncovered, resized or shown again: the whole window is drawn anew.
      redraw_ = true;
      break;
    case SDL_TEXTINPUT:
      if (swallowText_) {
        swallowText_ = false;
        break;
      }
      for (const KeyStroke& stroke : textInput(event.text.text)) machine.keys.push(stroke);
      break;
    default: break;
  }
}

void WindowHost::present(const Machine& machine) {
  const uint32_t border = egaColour(machine.video.border());
  if (gpu_) return presentMonitor(border, machine.video.changes(), machine);
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (!surface) return;  // minimised, or between sizes
  // A frame that would change nothing is not drawn again; while video
  // memory stays as it was, it is not even scanned out. A new size brings
  // a new surface and a window event.
  const bool same = !redraw_ && surface == shownSurface_ && border == shownBorder_;
  const uint32_t changes = machine.video.changes();
  if (same && changes == shownChanges_) return;
  shownChanges_ = changes;
  scanOut(machine.video, frame_);
  if (same && frame_ == shown_) return;
  draw(surface, border);
  SDL_UpdateWindowSurface(window_);
  // The next scan-out overwrites the whole of frame_.
  std::swap(shown_, frame_);
  shownSurface_ = surface;
  shownBorder_ = border;
  redraw_ = false;
}

void WindowHost::presentMonitor(uint32_t border, uint32_t changes, const Machine& machine) {
  int width = 0, height = 0;
  SDL_GL_GetDrawableSize(window_, &width, &height);
  if (width <= 0 || height <= 0) return;
  const bool same =
      !redraw_ && width == shownWidth_ && height == shownHeight_ && border == shownBorder_;
  if (same && pictureSent_ && changes == shownChanges_) return;
  shownChanges_ = changes;
  scanOut(machine.video, frame_);
  const bool newPicture = !pictureSent_ || frame_ != shown_;
  if (same && !newPicture) return;
  if (newPicture) gpu_->setPicture(frame_);
  gpu_->draw(width, height, pictureRect(width, height), border);
  std::swap(shown_, frame_);
  pictureSent_ = true;
  shownWidth_ = width;
  shownHeight_ = height;
  shownBorder_ = border;
  redraw_ = false;
}

void WindowHost::draw(SDL_Surface* surface, uint32_t border) {
  const int width = surface->w, height = surface->h;
  const SDL_Rect picture = pictureRect(width, height);
  if (static_cast<int>(sourceColumn_.size()) != picture.w ||
      static_cast<int>(sourceRow_.size()) != picture.h) {
    // Each window pixel shows the source pixel under its middle.
    sourceColumn_.resize(picture.w);
    for (int x = 0; x < picture.w; ++x) sourceColumn_[x] = sourcePixelUnder(x, picture.w, kWidth);
    sourceRow_.resize(picture.h);
    for (int y = 0; y < picture.h; ++y) sourceRow_[y] = sourcePixelUnder(y, picture.h, kHeight);
  }
  // Most desktops take 0x00RRGGBB as it is; others get it converted.
  // Either way the surface's pixels are written, so it is locked.
  const bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
  uint8_t* pixels;
  int pitch;
  if (direct) {
    pixels = static_cast<uint8_t*>(surface->pixels);
    pitch = surface->pitch;
  } else {
    converted_.resize(static_cast<size_t>(width) * height);
    pixels = reinterpret_cast<uint8_t*>(converted_.data());
    pitch = width * 4;
  }
  auto row = [&](int y) {
    return reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
  };
  for (int y = 0; y < height; ++y) {
    uint32_t* out = row(y);
    const int py = y - picture.y;
    if (py < 0 || py >= picture.h) {
      std::fill(out, out + width, border);
      continue;
    }
    std::fill(out, out + picture.x, border);
    std::fill(out + picture.x + picture.w, out + width, border);
    if (py > 0 && sourceRow_[py] == sourceRow_[py - 1]) {
      std::copy_n(row(y - 1) + picture.x, picture.w, out + picture.x);
      continue;
    }
    const uint32_t* in = &frame_[static_cast<size_t>(sourceRow_[py]) * kWidth];
    for (int x = 0; x < picture.w; ++x) out[picture.x + x] = in[sourceColumn_[x]];
  }
  if (!direct)
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_RGB888, pixels, pitch, surface->format->format,
                      surface->pixels, surface->pitch);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void WindowHost::saveScreenshot(const Machine& machine) {
  std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
  scanOut(machine.video, frame);
  // Looked for at each press: a pictures folder made during the run counts.
  const char* home = std::getenv("HOME");
  const std::string folder =
      screenshotFolder(settings_.screenshotDir, home, std::getenv("XDG_CONFIG_HOME"));
  const std::string name = screenshotName();
  const std::string path = folder.empty() ? name : (std::filesystem::path(folder) / name).string();
  std::string error;
  if (writePng(path, kWidth, kHeight, frame, &error)) {
    showInTitle("Saved " + shownScreenshotPath(folder, name, home));
    return;
  }
  std::fprintf(stderr, "zimbrook: %s\n", error.c_str());
  // The system's reason, after the file it was about; the folder is what a
  // user can do something about.
  const size_t colon = error.rfind(": ");
  const std::string reason = colon == std::string::npos ? error : error.substr(colon + 2);
  std::string where = shownScreenshotPath(folder, "", home);
  if (where.size() > 1 && where.back() == '/') where.pop_back();
  showInTitle("Could not save the screenshot: " + (where.empty() ? "" : where + ": ") + reason);
}

void WindowHost::showInTitle(const std::string& message) {
  SDL_SetWindowTitle(window_, message.c_str());
  // Never 0, which means the name is up.
  titleBackAt_ = std::max<Uint64>(1, SDL_GetTicks64() + kTitleMessageMs);
}

void WindowHost::restoreTitleWhenDue() {
  if (titleBackAt_ == 0 || SDL_GetTicks64() < titleBackAt_) return;
  SDL_SetWindowTitle(window_, kTitle);
  titleBackAt_ = 0;
}

void WindowHost::toggleFullscreen() {
  const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace zimbrook
