#!/usr/bin/env bash
# Sets everything up and runs every test: the normal build, then again under
# AddressSanitizer with UndefinedBehaviorSanitizer and under ThreadSanitizer,
# then the benchmarks with their targets.
# Usage: tools/test.sh [--quick]   (--quick: the normal build only)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# run_tests DIR WRAPPER [CMAKE_ARGS...]
run_tests() {
  local dir=$1 wrapper=$2
  shift 2
  echo "== tests in ${dir#"$root/"}"
  "$root/tools/setup.sh" "$dir" "$@"
  $wrapper ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_tests "$root/build" ""
if [ "${1:-}" != "--quick" ]; then
  run_tests "$root/build-asan" "" -DZIMBROOK_SANITIZE=address,undefined \
    -DZIMBROOK_BUILD_BENCHMARKS=OFF
  # ThreadSanitizer wants the fixed address layout that setarch -R gives.
  run_tests "$root/build-tsan" "setarch $(uname -m) -R" -DZIMBROOK_SANITIZE=thread \
    -DZIMBROOK_BUILD_BENCHMARKS=OFF
  echo "== benchmarks"
  # Some targets are ratios measured within one run; a busy shared machine can
  # still upset one run, so a miss counts only when it repeats.
  for bench in bench_polling bench_graphics bench_window; do
    for attempt in 1 2 3; do
      "$root/build/bench/$bench" && break
      [ "$attempt" -lt 3 ] || exit 1
      echo "(a benchmark target was missed; measuring again)"
    done
  done
fi
