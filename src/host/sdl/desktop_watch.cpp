#include "host/sdl/desktop_watch.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>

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

}  // namespace

void watchDesktopConnection(SDL_Window* window, void (*lost)(void*), void* data) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  watch = {lost, data};
  XSetIOErrorHandler(onBrokenConnection);
}

}  // namespace zimbrook
