#pragma once

#include <string>
#include <vector>

namespace zimbrook {

enum class DisplayChoice { Automatic, None, Window, Terminal };

// The command line only chooses how the machine is presented.
struct Options {
  DisplayChoice display = DisplayChoice::Automatic;
  double timeScale = 1.0;
  std::string transcriptPath;
  std::string snapshotDir;
  double snapshotEvery = 0.0;  // 0: no periodic snapshots
  std::string wavPath;
  // The window: its starting size as a multiple of 640x480 (0: the largest
  // that fits the desktop), full screen, and no sound.
  int windowScale = 0;
  bool fullscreen = false;
  bool mute = false;
};

enum class ParseOutcome { Run, ShowHelp, ShowVersion, Invalid };

// On Invalid, error says why.
ParseOutcome parseOptions(const std::vector<std::string>& arguments, Options& options,
                          std::string& error);

std::string usageText();

}  // namespace zimbrook
