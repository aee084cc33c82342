#!/usr/bin/env bash
# Installs the build into PREFIX afresh, as `cmake --install` does for a
# package, with the umask a user may well have.
# Usage: stage.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1 prefix=$2
rm -rf "$prefix"
umask 002
cmake --install "$build" --prefix "$prefix"
