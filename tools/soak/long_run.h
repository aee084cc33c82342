#pragma once

#include <string>

namespace soak {

struct LongRunOptions {
  std::string program;
  double timeScale = 100;
  double holdSeconds = 3600;  // program seconds at each of the two waits
  long rssLimitKb = 32 * 1024;
  std::string workDir;
};

// A whole run that is left waiting, with its input open and no key, for
// `holdSeconds` of program time twice: at the typed line "forever", which
// whole-second pauses follow, and at the final key, which nothing timed
// follows. Its memory must stay flat through both waits, and the pauses
// after the first must still end on the ticks of the time of day, at the
// same phase of the second as before it. Prints what it measured; 0 when
// every check held.
int runLong(const LongRunOptions& options);

}  // namespace soak
