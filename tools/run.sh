#!/usr/bin/env bash
# Sets everything up, builds (the default preset, into build/) and runs
# Zimbrook with the given options.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh" default >&2
exec "$root/build/zimbrook" "$@"
