// The command line: any arguments give a run with its values in range,
// help, the version, or a refusal that says why; never a crash.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/options.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zimbrook;
  // The arguments, split at NUL bytes.
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back() += static_cast<char>(data[i]);
  }
  Options options;
  std::string error;
  switch (parseOptions(arguments, options, error)) {
    case ParseOutcome::Invalid: FUZZ_CHECK(!error.empty(), "a refusal gives no reason"); break;
    case ParseOutcome::Run:
      FUZZ_CHECK(
          std::isfinite(options.timeScale) && options.timeScale > 0 && options.timeScale <= 1e6,
          "time scale %g", options.timeScale);
      FUZZ_CHECK(options.snapshotEvery == 0 ||
                     (std::isfinite(options.snapshotEvery) && options.snapshotEvery >= 0.001),
                 "snapshot interval %g", options.snapshotEvery);
      FUZZ_CHECK(options.snapshotEvery == 0 || !options.snapshotDir.empty(),
                 "snapshots on the clock with nowhere to put them");
      FUZZ_CHECK(options.windowScale >= 0 && options.windowScale <= 16, "window scale %d",
                 options.windowScale);
      break;
    case ParseOutcome::ShowHelp:
    case ParseOutcome::ShowVersion: break;
  }
  return 0;
}
