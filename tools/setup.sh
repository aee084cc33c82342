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
# The terminals the terminal display's pictures are tested in (xterm as a
# VT340 and mlterm for sixel, kitty, which draws with Mesa's software GL on
# the virtual X server) come with the tests' other packages.
packages=(g++ cmake ninja-build pkgconf libgtest-dev libbenchmark-dev libfreetype-dev libpng-dev
  zlib1g-dev libsdl2-dev libgles-dev libx11-dev libncurses-dev fonts-pc xvfb xauth xdotool tmux clang
  libclang-rt-14-dev libgif-dev libavformat-dev libavcodec-dev libavutil-dev ffmpeg man-db
  desktop-file-utils appstream bash-completion ccache locales screen xterm mlterm kitty libgl1-mesa-dri
  fonts-dejavu-core)

"$root/tools/install-packages.sh" "${packages[@]}"

preset=${1:-default}
shift || true
# Presets are looked up in the current folder.
cd "$root"
cmake --preset "$preset" -DZIMBROOK_WERROR="${ZIMBROOK_WERROR:-OFF}" "$@" >/dev/null
cmake --build --preset "$preset"
