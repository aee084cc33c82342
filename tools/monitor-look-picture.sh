#!/usr/bin/env bash
# Makes docs/monitor-look.png, the README's picture of the monitor look: the
# gate's text, sharp and as the monitor shows it, at 4 display pixels a line
# (the whole screen would be 1867x1400), drawn by lookmake from a snapshot
# of a headless run.
# Usage: tools/monitor-look-picture.sh   (sets up and builds the default preset)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh" default >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Snapshots before each key: the third is the gate, "Press a key.".
printf 'x3a' | "$root/build/zimbrook" --display=none --time-scale=20 --snapshots="$work" >/dev/null
"$root/build/src/lookmake" --side-by-side "$work/0003.png" 0 0 168 88 "$root/docs/monitor-look.png"
echo "$root/docs/monitor-look.png: the gate's text, sharp and in the monitor look"
