#!/usr/bin/env bash
# Installs the Debian packages named that are not installed yet (with sudo
# when not root), updating the package lists once first.
# Usage: tools/install-packages.sh PACKAGE...
set -euo pipefail
missing() {
  missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
}
missing "$@"
((${#missing[@]})) || exit 0
# Installs started beside each other (the test stages that run side by
# side) take turns: apt's own lock on its package lists is not waited for.
exec 9>>"${TMPDIR:-/tmp}/zimbrook-install-packages.lock"
flock 9
missing "$@"
((${#missing[@]})) || exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
# Another install on this machine (a second clone's run) is waited for.
wait_lock=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${wait_lock[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${wait_lock[@]}" install -y --no-install-recommends \
  "${missing[@]}"
