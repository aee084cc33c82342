#!/usr/bin/env bash
# Sets everything up and runs every test, in stages:
#   format    clang-format over the C++ of src/, tests/, bench/ and tools/
#   default   the normal build and its whole suite
#   asan      ASan+UBSan: every test but the long end-to-end runs (label long)
#   tsan      ThreadSanitizer: the threaded and end-to-end tests (label
#             threads), but the long runs
#   headless  the build without the desktop window: a smoke set (label smoke)
#   web       the web page in headless Chromium
#   fuzz      each fuzz target, for a time that grows with the cores
#   package   the Debian package: lintian, installed, checked and purged
#   soak      whole runs with seeded keys, normal and under ASan
#   bench     the benchmarks with their targets, the web page's too
# A failing stage does not stop the ones after it: the run goes on, prints a
# table of every stage's time and result, and fails at the end. Every build
# goes through ccache (its cache under the home folder), so a second run with
# nothing changed builds in seconds, also in another clone.
# ZIMBROOK_WERROR=ON in the environment (as CI sets it) makes every compiler
# warning an error.
set -uo pipefail

usage() {
  cat <<'EOF'
Usage: tools/test.sh [--quick | --full]

  (none)    every stage, sized for the machine (minutes on 2 cores)
  --quick   the format check and the normal build's tests only
  --full    the long form: every test under every build (ASan, TSan and the
            headless build too), each fuzz target for a minute, 40+40 soak runs
  --help    show this
EOF
}

mode=normal
case ${1-} in
  '') ;;
  --quick) mode=quick ;;
  --full) mode=full ;;
  -h | --help) usage; exit 0 ;;
  *) echo "test.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cores=$(nproc)
jobs=$cores
# Presets are looked up in the current folder.
cd "$root"
results=$(mktemp)
trap 'rm -f "$results" "$results.built"' EXIT

# stage NAME COMMAND...: runs one stage and notes its wall time and result.
stage() {
  local name=$1
  shift
  echo
  echo "== $name"
  local start=$SECONDS status=passed
  "$@" || status=failed
  echo "$name $((SECONDS - start)) $status" >>"$results"
  echo "== $name: $status in $((SECONDS - start)) s"
}

# tests PRESET [WRAPPER...]: builds PRESET and runs its tests. The
# sanitizer and headless presets leave some tests out; --full builds and
# runs them all there too.
tests() {
  local preset=$1 setup=() run
  shift
  if [ "$mode" = full ] && [ "$preset" != default ]; then
    setup=(-DZIMBROOK_TESTS=all)
    run=(ctest --test-dir "$(preset_folder "$preset")" --output-on-failure)
  else
    run=(ctest --preset "$preset")
  fi
  "$root/tools/setup.sh" "$preset" "${setup[@]}" && "$@" "${run[@]}" -j "$((jobs + 1))"
}
preset_folder() {
  case $1 in
    default) echo "$root/build" ;;
    *) echo "$root/build-$1" ;;
  esac
}

format_check() {
  "$root/tools/install-packages.sh" clang-format || return
  local files
  mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h')
  clang-format --dry-run --Werror "${files[@]}" && echo "${#files[@]} files formatted"
}

# Exploring with the fuzzers and the soak get more time on a larger machine.
if [ "$mode" = full ]; then
  fuzz_seconds=60 soak_runs=40
else
  fuzz_seconds=$((cores * 10 < 20 ? 20 : cores * 10 > 60 ? 60 : cores * 10))
  soak_runs=$((cores * 10 > 40 ? 40 : cores * 10))
fi
soak() {
  "$root/tools/soak.sh" --runs "$soak_runs" && "$root/tools/soak.sh" --runs "$soak_runs" --asan
}

benchmarks() {
  local failed=0 bench attempt
  # Some targets are ratios measured within one run; a busy shared machine
  # can still upset one run, so a miss counts only when it repeats.
  for bench in bench_polling bench_graphics bench_recording bench_gif bench_video bench_window bench_monitor_look \
    bench_terminal bench_idle; do
    for attempt in 1 2 3; do
      "$root/build/bench/$bench" && break
      if [ "$attempt" -eq 3 ]; then
        failed=1
        echo "$bench: a target was missed three times"
      else
        echo "(a benchmark target was missed; measuring again)"
      fi
    done
  done
  # The page's own targets, each measured again up to three times there.
  "$root/tools/bench-web.sh" || failed=1
  return $failed
}

# On a machine of 8 cores or more, the package, the web page and the fuzzers
# run beside the builds and suites (the main lane then leaves them 4 cores);
# the web page's tests start once the normal build is there. The soak and
# the benchmarks come last, alone.
parallel=false
if [ "$mode" != quick ] && [ "$cores" -ge 8 ]; then
  parallel=true
  export CMAKE_BUILD_PARALLEL_LEVEL=$((cores - 4))
  jobs=$((cores - 4))
fi
mkdir -p "$root/build"
side_log="$root/build/test-side.log"
default_built=$results.built

side_lane() {
  CMAKE_BUILD_PARALLEL_LEVEL=4 stage package "$root/tools/package.sh" --install-check --reproducible-check
  while [ ! -e "$default_built" ]; do sleep 1; done
  stage web "$root/tools/test-web.sh"
  stage fuzz "$root/tools/fuzz.sh" "$fuzz_seconds"
}

stage format format_check
if $parallel; then
  echo "== package, web and fuzz run beside the others; their output is in $side_log"
  side_lane >"$side_log" 2>&1 &
  side=$!
fi
stage default tests default
touch "$default_built"
if [ "$mode" != quick ]; then
  stage asan tests asan
  # ThreadSanitizer wants the fixed address layout that setarch -R gives.
  stage tsan tests tsan setarch "$(uname -m)" -R
  stage headless tests headless
  if $parallel; then
    wait "$side"
    echo
    echo "== the output of package, web and fuzz"
    cat "$side_log"
    export CMAKE_BUILD_PARALLEL_LEVEL=$cores
    jobs=$cores
  else
    stage web "$root/tools/test-web.sh"
    stage fuzz "$root/tools/fuzz.sh" "$fuzz_seconds"
    stage package "$root/tools/package.sh" --install-check --reproducible-check
  fi
  stage soak soak
  stage bench benchmarks
fi

echo
echo "== summary ($mode, $cores cores)"
failures=0
printf '%-10s %8s  %s\n' stage time result
for name in format default asan tsan headless web fuzz package soak bench; do
  read -r _ seconds status < <(grep "^$name " "$results") || continue
  printf '%-10s %5d:%02d  %s\n' "$name" $((seconds / 60)) $((seconds % 60)) "$status"
  [ "$status" = passed ] || failures=$((failures + 1))
done
overall=passed
[ "$failures" -eq 0 ] || overall="failed ($failures stages)"
printf '%-10s %5d:%02d  %s\n' "wall" $((SECONDS / 60)) $((SECONDS % 60)) "$overall"
[ "$failures" -eq 0 ]
