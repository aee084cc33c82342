#!/usr/bin/env bash
# Fails when a source includes a layer above its own, or a library header
# that belongs to another layer: the includes must point the way the link
# lines do (app -> hosts -> script -> services -> machine, capture over the
# machine), SDL only in the SDL host, libpng and FFmpeg's libraries only in
# capture, and emscripten only where the web build must meet it.
# Usage: tools/check_layers.sh [SOURCE_ROOT]
set -euo pipefail
src=${1:-"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"}/src
services='console|graphics|sound|runtime'
status=0

# check FOLDER ALLOWED: every project include of FOLDER's files names one of
# the ALLOWED top folders.
check() {
  local folder=$1 allowed=$2
  while IFS= read -r hit; do
    echo "layering: $hit"
    status=1
  done < <(grep -rnE '^#include "[^"]+/' "$src/$folder" |
    grep -vE "#include \"($allowed)/" || true)
}

check machine 'machine'
check capture 'capture|machine'
for service in console graphics sound runtime; do check "$service" "$services|machine"; done
check script "script|$services|machine"
check host 'host|capture|machine'

while IFS= read -r hit; do
  echo "SDL outside the SDL host: $hit"
  status=1
done < <(grep -rnE '^#include [<"]SDL' "$src" | grep -v "^$src/host/sdl/" || true)
while IFS= read -r hit; do
  echo "libpng outside capture: $hit"
  status=1
done < <(grep -rnE '^#include [<"]png\.h' "$src" | grep -v "^$src/capture/" || true)
while IFS= read -r hit; do
  echo "FFmpeg's libraries outside capture: $hit"
  status=1
done < <(grep -rnE '^#include [<"]lib(av|sw)[a-z]*/' "$src" | grep -v "^$src/capture/" || true)

while IFS= read -r hit; do
  echo "emscripten outside the web program and the wake signal: $hit"
  status=1
done < <(grep -rnE '^#include [<"]emscripten' "$src" |
  grep -vE "^$src/(app/web_main\.cpp|machine/wake_signal\.cpp):" || true)

[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
