#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/session.h"

namespace {

// Started with standard input, output or error closed, the first files the
// run opens would take their numbers, and a report meant for the terminal
// would land in the transcript. /dev/null stands in for a closed one.
void openClosedStandardFiles() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (stand >= 0 && stand != fd) close(stand);
  }
}

// Writes `text` on standard output: 0, or 1 when it could not be written
// (a full disk, a closed pipe), said on standard error.
int writeOut(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "zimbrook: cannot write on standard output: %s\n", std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zimbrook;
  openClosedStandardFiles();
  Options options;
  std::string error;
  switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseOutcome::ShowHelp: return writeOut(usageText());
    case ParseOutcome::ShowVersion:
      return writeOut(std::string("zimbrook ") + ZIMBROOK_VERSION + "\n");
    case ParseOutcome::Invalid:
      std::fprintf(stderr, "zimbrook: %s\n%s", error.c_str(), usageHint().c_str());
      return kExitUsage;
    case ParseOutcome::Run: break;
  }
  return runSession(options);
}
