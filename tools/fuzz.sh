#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan and
# UBSan) and runs each for a bounded time, all at once. Inputs that add
# coverage are kept in build-fuzz/corpus/NAME, beside the seeds of
# tests/fuzz/corpus/NAME; an input that breaks a property or crashes goes to
# build-fuzz/findings/NAME/ and the script fails. A finding, once fixed,
# belongs in tests/fuzz/corpus/NAME so every test run replays it.
# Usage: tools/fuzz.sh [SECONDS [TARGET...]]   (SECONDS: 60 each)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
case $seconds in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

"$root/tools/setup.sh" fuzz
build=$root/build-fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for fuzzer in "$build"/fuzzers/*_fuzzer; do
    name=$(basename "$fuzzer")
    targets+=("${name%_fuzzer}")
  done
fi

echo "== fuzzing ${targets[*]} for ${seconds} s each"
pids=()
for name in "${targets[@]}"; do
  fuzzer=$build/fuzzers/${name}_fuzzer
  [ -x "$fuzzer" ] || { echo "fuzz.sh: no fuzz target '$name'" >&2; exit 2; }
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  # Each input gets 10 s and 2 GB; a slower or larger one is a finding.
  ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$name/" \
    "$build/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$build/findings/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/$name.log" | grep -o '[0-9]*$' || true)
    echo "$name: no finding in ${runs:-?} runs"
  else
    failed=1
    echo "$name: FINDING (see $build/findings/$name.log and $build/findings/$name/)"
    grep -E 'ERROR|property broken|SUMMARY' "$build/findings/$name.log" | head -5 || true
  fi
done
exit $failed
