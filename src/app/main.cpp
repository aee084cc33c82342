#include <cstdio>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/session.h"

int main(int argc, char** argv) {
  using namespace zimbrook;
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
