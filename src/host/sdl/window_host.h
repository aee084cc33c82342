#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/monitor_look.h"
#include "host/sdl/monitor_gl.h"
#include "host/sdl/sdl_audio.h"
#include "machine/machine.h"

namespace zimbrook {

// The desktop window: the emulated monitor, shown at 4:3 as the EGA monitor
// showed its 640x350 picture, letterboxed in a resizable window, and the
// keyboard and the speaker on the sound device. SDL wants its window and
// events on the main thread, so run() is the main thread's loop while the
// script runs on its own.
class WindowHost final : public Host {
 public:
  struct Settings {
    int scale = 0;  // times 640x480; 0: the largest that fits the desktop
    bool fullscreen = false;
    bool mute = false;
    // The sound keeps program time, which runs at the speed of real time
    // only at scale 1: at any other there is no sound.
    double timeScale = 1.0;
    // When the desktop goes away in the middle of the run, after the
    // script has ended: completes what the run was writing and gives the
    // exit status the process then ends with.
    std::function<int()> afterDesktopLost = nullptr;
    // Where Print Screen saves; "": the user's pictures folder, else the
    // current folder (see screenshot_folder.h).
    std::string screenshotDir = {};
    // Monitor: drawn through OpenGL; where no context can be had, sharp.
    Look look = Look::Sharp;
  };

  WindowHost() = default;
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;
  ~WindowHost() override { close(); }

  // Whether there is a desktop to open a window on (or a video driver
  // chosen for SDL by hand).
  static bool displayAvailable();

  // False, with `error` set, when no window can be opened.
  bool open(const Settings& settings, std::string* error);

  bool showsConsole() const override { return true; }
  // Opens the sound device, unless muted; without one the run goes on
  // silently, and says so once.
  void start(Machine& machine, SpeakerFanOut& sound) override;
  // Presents video memory at the display's refresh and feeds the keyboard
  // until scriptEnded(); closing the window asks the run to end.
  void run(Machine& machine) override;
  void scriptEnded() override;
  // Closes the sound device and the window and shuts SDL down.
  void close() override;

  // One frame: video memory through the current palette into the window.
  void present(const Machine& machine);
  // The look the window shows: monitor only when it has its GPU.
  Look look() const { return gpu_ ? Look::Monitor : Look::Sharp; }
  // The monitor look's drawing, for measuring it; null when sharp.
  MonitorGl* gpu() const { return gpu_.get(); }

  // Where the picture goes in a drawable of this size: 4:3, centred.
  static SDL_Rect pictureRect(int width, int height);
  // The name a screenshot taken now gets: zimbrook-YYYYMMDD-HHMMSS.png.
  static std::string screenshotName();
  // How long a message stays in the title.
  static constexpr Uint64 kTitleMessageMs = 4000;

 private:
  void handle(const SDL_Event& event, Machine& machine);
  // Xlib ends the process when the connection to the X server breaks;
  // this has the run end first, through its normal end.
  void watchTheDesktop();
  [[noreturn]] static void onDesktopLost(void* self);
  // Saves the picture, and says in the title where, or why not.
  void saveScreenshot(const Machine& machine);
  // The title for a few seconds, then the window's name again.
  void showInTitle(const std::string& message);
  void restoreTitleWhenDue();
  void toggleFullscreen();
  // The window, with an OpenGL context for the monitor look when asked.
  bool createWindow(int width, int height, bool opengl, std::string* error);
  // Presents through the GPU; the picture is sent again only when new.
  void presentMonitor(uint32_t border, uint32_t changes, const Machine& machine);

  // Draws frame_ scaled into the window's surface, the bars around it in
  // the border colour.
  void draw(SDL_Surface* surface, uint32_t border);

  Settings settings_;
  SdlAudio audio_;
  SDL_Window* window_ = nullptr;
  Uint32 wakeEvent_ = 0;
  Uint64 titleBackAt_ = 0;  // SDL_GetTicks64(); 0: the title is the name
  int refreshHz_ = 60;
  std::atomic<bool> ended_{false};
  bool swallowText_ = false;
  bool soundLost_ = false;
  Machine* machine_ = nullptr;  // while run() runs
  std::vector<uint32_t> frame_;
  // What the window shows now, to skip frames that would change nothing.
  std::vector<uint32_t> shown_;
  SDL_Surface* shownSurface_ = nullptr;
  uint32_t shownBorder_ = 0;
  uint32_t shownChanges_ = 0;
  bool redraw_ = true;
  // For the picture's size: the source column of each window column and
  // the source row of each window row.
  std::vector<int> sourceColumn_, sourceRow_;
  std::vector<uint32_t> converted_;
  // The monitor look's, and what it shows now.
  std::unique_ptr<MonitorGl> gpu_;
  int shownWidth_ = 0, shownHeight_ = 0;
  bool pictureSent_ = false;
};

}  // namespace zimbrook
