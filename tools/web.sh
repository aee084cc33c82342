#!/usr/bin/env bash
# Sets up (Debian packages), builds the web page into build-web/ and serves
# it on http://127.0.0.1:8080 with the headers it needs. ZIMBROOK_WERROR=ON in
# the environment makes every compiler warning an error.
# Usage: tools/web.sh [--port N]    build and serve
#        tools/web.sh --out DIR     build and write the static site to DIR
#        tools/web.sh --build-only  build only (build-web/site)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

out="" port=8080 serve=1
while (($#)); do
  case "$1" in
    --out) out=${2:?--out needs a folder}; serve=0; shift 2 ;;
    --out=*) out=${1#--out=}; serve=0; shift ;;
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --build-only) serve=0; shift ;;
    -h | --help) sed -n '2,8s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "web.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done

# The font is rasterised by a native tool; emscripten builds the rest.
"$root/tools/install-packages.sh" g++ cmake ninja-build pkgconf libfreetype-dev libpng-dev \
  libncurses-dev fonts-pc emscripten nodejs
# Debian's emcc finds its JavaScript modules there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
werror=${ZIMBROOK_WERROR:-OFF}

cmake -S "$root" -B "$root/build-web/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZIMBROOK_WINDOW=OFF -DZIMBROOK_BUILD_TESTS=OFF -DZIMBROOK_BUILD_BENCHMARKS=OFF \
  -DZIMBROOK_WERROR="$werror" >/dev/null
cmake --build "$root/build-web/native" --target fontgen
emcmake cmake -S "$root" -B "$root/build-web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZIMBROOK_FONTGEN="$root/build-web/native/fontgen" -DZIMBROOK_WERROR="$werror" >/dev/null
cmake --build "$root/build-web"
site="$root/build-web/site"

if [ -n "$out" ]; then
  mkdir -p "$out"
  cp "$site"/* "$out"/
  echo "The static site is in $out: serve it with the headers"
  echo "  Cross-Origin-Opener-Policy: same-origin"
  echo "  Cross-Origin-Embedder-Policy: require-corp"
fi
if ((serve)); then
  exec node "$root/tools/serve-web.mjs" --dir "$site" --port "$port"
fi
