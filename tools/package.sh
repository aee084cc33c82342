#!/usr/bin/env bash
# Builds Zimbrook's Debian package, build-pkg/zimbrook_<version>_<arch>.deb:
# installs what the build and the checks need (with sudo when not root),
# configures and builds the `package` preset with Debian's build flags,
# runs cpack and then lintian, which must find no error.
#
# With --install-check it then installs the package with apt-get, checks
# that the program, its manual page, menu entry, icons and completion are
# in place, purges it again and checks that nothing of it is left under
# /usr. (A zimbrook package installed before is purged too.)
#
# Usage: tools/package.sh [--install-check]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
install_check=false
case ${1-} in
  --install-check) install_check=true ;;
  '') ;;
  *)
    echo "usage: tools/package.sh [--install-check]" >&2
    exit 2
    ;;
esac
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

"$root/tools/install-packages.sh" dpkg-dev lintian desktop-file-utils appstream man-db

# Debian's flags for a package: hardened (PIE, stack protector, fortified
# functions, read-only relocations bound at start) and reproducible.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# tools/setup.sh installs the build's own packages, configures and builds.
"$root/tools/setup.sh" package "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"

build=$root/build-pkg
cd "$build"
rm -f zimbrook_*.deb
cpack -G DEB >/dev/null
debs=(zimbrook_*.deb)
deb=$build/${debs[0]}
version=$(dpkg-deb --field "$deb" Version)

echo "== lintian"
# Errors fail the build; warnings, infos and pedantic notes are listed.
lintian --display-info --pedantic --fail-on error "$deb" || {
  echo "lintian found errors in $deb" >&2
  exit 1
}
echo "lintian: no errors"

if $install_check; then
  # One install check at a time on this machine: another clone's would
  # install or purge the same package under this one.
  exec 9>"${TMPDIR:-/tmp}/zimbrook-package-check.lock"
  flock 9
  echo "== installing $deb"
  # The folders that exist already stay once the package is gone.
  mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' |
    grep -v '^/*$')
  existed=()
  for path in "${paths[@]}"; do [ -d "$path" ] && existed+=("$path"); done
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --reinstall "$deb" >/dev/null

  failures=0
  check() {
    local what=$1
    shift
    if "$@" >/dev/null 2>&1; then
      echo "ok: $what"
    else
      echo "FAIL: $what" >&2
      failures=$((failures + 1))
    fi
  }
  id=io.zimbrook.Zimbrook
  check "zimbrook is /usr/bin/zimbrook on the PATH" \
    test "$(command -v zimbrook)" = /usr/bin/zimbrook
  check "zimbrook --version says $version" test "$(zimbrook --version)" = "zimbrook $version"
  check "a headless run with keys piped in ends with status 0" \
    bash -c "printf 'x3' | zimbrook --display=none --time-scale=1000"
  check "man -w 6 zimbrook finds the page" \
    test "$(man -w 6 zimbrook)" = /usr/share/man/man6/zimbrook.6.gz
  check "the menu entry validates" desktop-file-validate "/usr/share/applications/$id.desktop"
  check "the AppStream metadata validates" \
    appstreamcli validate --no-net "/usr/share/metainfo/$id.metainfo.xml"
  for size in 16 24 32 48 64 128 256; do
    check "the ${size}x$size icon" test -s "/usr/share/icons/hicolor/${size}x$size/apps/$id.png"
  done
  check "the bash completion" test -s /usr/share/bash-completion/completions/zimbrook
  check "the copyright file and changelog" \
    test -s /usr/share/doc/zimbrook/copyright -a -s /usr/share/doc/zimbrook/changelog.gz

  echo "== purging"
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y zimbrook >/dev/null
  not_installed() { ! dpkg-query -W -f='${Status}' zimbrook 2>/dev/null | grep -q 'ok installed'; }
  check "dpkg knows zimbrook no more" not_installed
  left=()
  for path in "${paths[@]}"; do
    [ -e "$path" ] || continue
    [ -d "$path" ] && [[ " ${existed[*]} " == *" $path "* ]] && continue
    left+=("$path")
  done
  check "nothing of the package left under /usr" test ${#left[@]} -eq 0
  ((${#left[@]} == 0)) || printf '  left: %s\n' "${left[@]}" >&2
  ((failures == 0)) || {
    echo "$failures install checks failed" >&2
    exit 1
  }
fi

echo "== $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --field "$deb" Depends | sed 's/^/Depends: /'
