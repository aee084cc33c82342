#pragma once

#include <SDL.h>

namespace zimbrook {

// When the window is on an X server, Xlib ends the whole process the moment
// a connection to it breaks (the server killed, the session ended), from
// inside whatever call met it. This has Xlib call `lost(data)` first, on
// that thread; `lost` does not return (the process ends there, its way).
// A request the server refuses no longer ends the process either.
// Any other desktop is left as it is.
void watchDesktopConnection(SDL_Window* window, void (*lost)(void*), void* data);

}  // namespace zimbrook
