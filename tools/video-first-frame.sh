#!/usr/bin/env bash
# Makes docs/video-first-frame.png, the README's picture of a video: the
# opening of a run recorded headless as an .mp4, as the README shows it,
# and the first frame of that clip as ffmpeg decodes it.
# Usage: tools/video-first-frame.sh   (sets up and builds the default preset)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh" default >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'x3ab' | "$root/build/zimbrook" --display=none --time-scale=20 --video="$work/opening.mp4"
ffmpeg -v error -y -i "$work/opening.mp4" -frames:v 1 "$root/docs/video-first-frame.png"
echo "$root/docs/video-first-frame.png: the first frame of the opening's video"
