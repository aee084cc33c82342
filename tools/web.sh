#!/usr/bin/env bash
# Sets up (Debian packages), builds the web page into build-web/ and serves
# it on http://127.0.0.1:8080 with the headers it needs. ZIMBROOK_WERROR=ON in
# the environment makes every compiler warning an error.
# Usage: tools/web.sh [--port N]    build and serve
#        tools/web.sh --out DIR     build and write the finished static site to DIR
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
  libncurses-dev fonts-pc emscripten nodejs terser
# Debian's emcc finds its JavaScript modules there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
werror=${ZIMBROOK_WERROR:-OFF}

# With ccache installed, a clean build or another clone of the tree compiles
# only what changed: paths are hashed relative to the source root, and em++
# (a script whose file says nothing of the compiler behind it) is told
# apart by the versions of emscripten and of the clang it runs.
native_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=) web_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  native_launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  compilers=$(dpkg-query -W -f='${Package}=${Version},' emscripten clang-14 2>/dev/null || true)
  [ -n "$compilers" ] || compilers=$(emcc --version | head -n 1 | tr -c 'A-Za-z0-9.=,\n' _)
  web_launcher=("-DCMAKE_CXX_COMPILER_LAUNCHER=env;CCACHE_COMPILERCHECK=string:$compilers;ccache")
fi

# The main build's fontgen and iconmake when there is a main build (they are
# brought up to date there); otherwise a native tree of its own.
if [ -f "$root/build/build.ninja" ]; then
  cmake --build "$root/build" --target fontgen iconmake
  fontgen="$root/build/fontgen"
  iconmake="$root/build/src/iconmake"
else
  cmake -S "$root" -B "$root/build-web/native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZIMBROOK_WINDOW=OFF -DZIMBROOK_BUILD_TESTS=OFF -DZIMBROOK_BUILD_BENCHMARKS=OFF \
    -DZIMBROOK_WERROR="$werror" "${native_launcher[@]}" >/dev/null
  cmake --build "$root/build-web/native" --target fontgen iconmake
  fontgen="$root/build-web/native/fontgen"
  iconmake="$root/build-web/native/src/iconmake"
fi
emcmake cmake -S "$root" -B "$root/build-web" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZIMBROOK_FONTGEN="$fontgen" -DZIMBROOK_ICONMAKE="$iconmake" -DZIMBROOK_WERROR="$werror" "${web_launcher[@]}" >/dev/null
cmake --build "$root/build-web"
site="$root/build-web/site"

if [ -n "$out" ]; then
  mkdir -p "$out"
  cp "$site"/* "$out"/
  echo "The static site is in $out: put its files on any static host, over https"
  echo "(the page's service worker isolates it where the host sends no headers)."
fi
if ((serve)); then
  exec node "$root/tools/serve-web.mjs" --dir "$site" --port "$port"
fi
