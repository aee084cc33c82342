#!/usr/bin/env bash
# Soaks Zimbrook: sets up and builds it (tools/setup.sh, the default preset
# into build/, or with --asan the asan preset into build-asan/), then plays
# the whole script many times headless with generated keys piped in, or
# with --long leaves one run waiting for hours of program time. Exit status
# 0 only when every run passed.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: tools/soak.sh [--runs N] [--seed S] [--jobs J] [--asan] [--long]

Builds Zimbrook and runs the whole script N times headless (default 40),
each run with its own stream of keys drawn from a seed: the answers that
move the script on, mixed with floods of wrong keys, extended keys, long
and edited lines, a Ctrl+C in a typed line, a signal, or the input ending
early, fed in random pieces at a random pace. Every run must end with exit
status 0 in time, leave a valid transcript that shows what its keys should
give, write nothing on standard error and stay under a peak RSS of 32 MB.

  --runs N   number of runs (default 40); a long soak is --runs 500
  --seed S   seed of the first run, run i using S+i (default: a random one)
  --jobs J   runs at a time (default: the number of cores)
  --asan     build and soak the AddressSanitizer+UBSan build (build-asan/);
             the RSS limit does not apply there, and runs may take longer
  --long     instead: one run left waiting an hour of program time at the
             typed line "forever" and an hour at the final key (about 75 s),
             its memory sampled and the pauses after the first wait checked
             against the clock's ticks
  --help     show this

A failed run is listed with its seed, the folder keeping its stream,
transcript and output, and the command that runs it again.
EOF
}

runs=40 seed="" jobs="" asan=0 long=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs | --seed | --jobs)
      [[ $# -ge 2 ]] || { echo "soak.sh: $1 needs a value" >&2; exit 2; }
      declare "${1#--}=$2"
      shift 2
      ;;
    --runs=* | --seed=* | --jobs=*)
      name=${1%%=*}
      declare "${name#--}=${1#*=}"
      shift
      ;;
    --asan) asan=1; shift ;;
    --long) long=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) echo "soak.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ $asan == 1 ]]; then
  preset=asan dir=build-asan
else
  preset=default dir=build
fi
"$root/tools/setup.sh" "$preset" >&2

runner=$root/$dir/tools/soak/zimbrook_soak
args=(--program="$root/$dir/zimbrook")
if [[ $asan == 1 ]]; then
  # Shadow memory makes the RSS meaningless; instrumented runs are slower.
  args+=(--rss-limit=0 --timeout=120)
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
fi
if [[ $long == 1 ]]; then
  exec "$runner" "${args[@]}" --long
fi
args+=(--runs="$runs")
[[ -n $seed ]] && args+=(--seed="$seed")
[[ -n $jobs ]] && args+=(--jobs="$jobs")
exec "$runner" "${args[@]}"
