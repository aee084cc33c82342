#pragma once

#include "app/options.h"

namespace zimbrook {

// Sets the machine up as the options say, runs the program on its own
// thread while the chosen host presents it, and takes everything down
// again. Returns the process's exit status.
int runSession(const Options& options);

}  // namespace zimbrook
