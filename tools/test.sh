#!/usr/bin/env bash
# Sets everything up and runs every test, one CMake preset after another:
# the normal build, then again under AddressSanitizer with
# UndefinedBehaviorSanitizer, under ThreadSanitizer, and without the
# desktop window (no SDL2 at all); then the web page in a headless browser;
# then each fuzz target for a minute and a short soak of whole runs; then
# the benchmarks with their targets.
# ZIMBROOK_WERROR=ON in the environment (as CI sets it) makes every compiler
# warning an error.
# Usage: tools/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
# Presets are looked up in the current folder.
cd "$root"

# run_tests PRESET [WRAPPER...]
run_tests() {
  local preset=$1
  shift
  echo "== tests of the $preset preset"
  "$root/tools/setup.sh" "$preset"
  "$@" ctest --preset "$preset" --output-on-failure -j "$jobs"
}

run_tests default
if [ "${1:-}" != "--quick" ]; then
  run_tests asan
  # ThreadSanitizer wants the fixed address layout that setarch -R gives.
  run_tests tsan setarch "$(uname -m)" -R
  run_tests headless
  echo "== tests of the web page"
  "$root/tools/test-web.sh"
  # Each fuzz target for a minute, all at once, under ASan and UBSan.
  "$root/tools/fuzz.sh" 60
  echo "== the Debian package: lintian, installed, checked and purged"
  "$root/tools/package.sh" --install-check
  echo "== soak"
  "$root/tools/soak.sh" --runs 40
  "$root/tools/soak.sh" --runs 40 --asan
  echo "== benchmarks"
  # Some targets are ratios measured within one run; a busy shared machine can
  # still upset one run, so a miss counts only when it repeats.
  for bench in bench_polling bench_graphics bench_recording bench_gif bench_window bench_terminal \
    bench_idle; do
    for attempt in 1 2 3; do
      "$root/build/bench/$bench" && break
      [ "$attempt" -lt 3 ] || exit 1
      echo "(a benchmark target was missed; measuring again)"
    done
  done
  # The web page's targets, each measured up to three times by the script.
  "$root/tools/bench-web.sh"
fi
