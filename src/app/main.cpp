#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  using namespace zimbrook;
  openClosedStandardFiles();
  Options options;
  std::string error;
  switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case ParseOutcome::ShowHelp: std::fputs(usageText().c_str(), stdout); return 0;
    case ParseOutcome::ShowVersion: std::printf("zimbrook %s\n", ZIMBROOK_VERSION); return 0;
    case ParseOutcome::Invalid:
      std::fprintf(stderr, "zimbrook: %s\n\n%s", error.c_str(), usageText().c_str());
      return kExitUsage;
    case ParseOutcome::Run: break;
  }
  return runSession(options);
}
