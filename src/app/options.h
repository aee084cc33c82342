#pragma once

#include <string>
#include <vector>

namespace zimbrook {

// Exit statuses besides the run's own 0: a run that cannot start (no
// window, an output file that cannot be written), a command line that
// cannot be used, and a run whose recording stops short (a transcript,
// snapshot, sound, GIF or video file that failed to write during the run).
inline constexpr int kExitCannotStart = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRecordingIncomplete = 3;

enum class DisplayChoice { Automatic, None, Window, Terminal };

// How the terminal shows the graphics display: as the terminal answers,
// or as asked.
enum class TerminalGraphicsOption { Automatic, Cells, Sixel, Kitty };

// The command line only chooses how the machine is presented.
struct Options {
  DisplayChoice display = DisplayChoice::Automatic;
  double timeScale = 1.0;
  std::string transcriptPath;
  std::string snapshotDir;
  double snapshotEvery = 0.0;  // 0: no periodic snapshots
  std::string wavPath;
  std::string gifPath;
  std::string videoPath;  // its extension says its kind
  // The window: its starting size as a multiple of 640x480 (0: the largest
  // that fits the desktop), full screen, and no sound.
  int windowScale = 0;
  bool fullscreen = false;
  bool mute = false;
  // Where Print Screen saves in the window: an existing folder; empty, the
  // user's pictures folder or else the current one.
  std::string screenshotDir;
  // How the window and the page show the picture: sharp, or as the
  // colour monitor did.
  bool monitorLook = false;
  // Sound from this machine's device even when the terminal is at the far
  // end of SSH.
  bool sound = false;
  TerminalGraphicsOption terminalGraphics = TerminalGraphicsOption::Automatic;
};

enum class ParseOutcome { Run, ShowHelp, ShowVersion, Invalid };

// On Invalid, error says why.
ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options,
                          std::string& error);

std::string usageText();
// What follows a usage error: where the whole usage is.
std::string usageHint();

}  // namespace zimbrook
