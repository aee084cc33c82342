#!/usr/bin/env bash
# Installs the Debian packages Zimbrook needs (with sudo when not root) and
# configures and builds one of the CMake presets of CMakePresets.json:
# default (build/), asan (build-asan/), tsan (build-tsan/), headless
# (build-headless/), fuzz (build-fuzz/) or package (build-pkg/). Every build
# goes through ccache, whose cache under the home folder every tree and
# every clone shares. ZIMBROOK_WERROR=ON in the environment makes every
# compiler warning an error.
# Usage: tools/setup.sh [PRESET [CMAKE_ARGS...]]   (PRESET: default)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=(g++ cmake ninja-build pkgconf libgtest-dev libbenchmark-dev libfreetype-dev libpng-dev
  libsdl2-dev libgles-dev libgl1-mesa-dri libx11-dev libncurses-dev fonts-pc xvfb xauth xdotool tmux
  clang libclang-rt-14-dev
  libgif-dev man-db desktop-file-utils appstream bash-completion ccache locales)

"$root/tools/install-packages.sh" "${packages[@]}"

preset=${1:-default}
shift || true
# Presets are looked up in the current folder.
cd "$root"
cmake --preset "$preset" -DZIMBROOK_WERROR="${ZIMBROOK_WERROR:-OFF}" "$@" >/dev/null
cmake --build --preset "$preset"
