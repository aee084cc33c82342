#include "host/sdl/desktop_watch.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace zimbrook {

namespace {

struct Watch {
  void (*lost)(void*);
  void* data;
};
Watch watch{};

// For every connection the process has to the server: SDL holds more than
// one. Xlib's own report is left out; the program gives its own.
int onBrokenConnection(Display*) {
  // Another thread meeting a broken connection meanwhile waits here for
  // the process to end.
  static std::atomic<bool> met{false};
  if (met.exchange(true))
    for (;;) pause();
  watch.lost(watch.data);
  return 0;  // not reached: the process ends in `lost`
}

// A request the server refused. Xlib's default ends the process, and SDL's
// safety net hands on to it; but a refusal is no broken connection: a
// request about a window that is already gone (the desktop closing it as
// the run ends, a manager that went first) is met in ordinary runs. Those
// are left unsaid, any other is said once, and the run goes on.
int onRefusedRequest(Display* display, XErrorEvent* event) {
  if (event->error_code == BadWindow) return 0;
  static std::atomic<bool> said{false};
  if (!said.exchange(true)) {
    char text[160] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "zimbrook: the desktop refused a request (%s, request %d); going on\n",
                 text, event->request_code);
  }
  return 0;
}

}  // namespace

void watchDesktopConnection(SDL_Window* window, void (*lost)(void*), void* data) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watch = {lost, data};
  XSetIOErrorHandler(onBrokenConnection);
  XSetErrorHandler(onRefusedRequest);
}

}  // namespace zimbrook
