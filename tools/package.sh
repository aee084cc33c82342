#!/usr/bin/env bash
# Builds Zimbrook's Debian package, build-pkg/zimbrook_<version>_<arch>.deb:
# installs what the build and the checks need (with sudo when not root),
# configures and builds the `package` preset with Debian's build flags,
# runs cpack, checks the package's control fields and then runs lintian,
# which must find no error.
#
# With --install-check it then installs the package with apt-get, checks
# that the program, its manual page, menu entry, icons and completion are
# in place, purges it again and checks that nothing of it is left under
# /usr. (A zimbrook package installed before is purged too.)
#
# With --reproducible-check it builds the package a second time, from a
# fresh build folder elsewhere, and checks that the two are the same bytes.
#
# Usage: tools/package.sh [--install-check] [--reproducible-check]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
install_check=false
reproducible_check=false
for argument in "$@"; do
  case $argument in
    --install-check) install_check=true ;;
    --reproducible-check) reproducible_check=true ;;
    *)
      echo "usage: tools/package.sh [--install-check] [--reproducible-check]" >&2
      exit 2
      ;;
  esac
done
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The build's own packages (the tests' and benchmarks' are not built here),
# the package tools, and what the install check runs.
packages=(g++ cmake ninja-build pkgconf libfreetype-dev libpng-dev zlib1g-dev libgif-dev libsdl2-dev libgles-dev
  libx11-dev libncurses-dev libavformat-dev libavcodec-dev libavutil-dev fonts-pc dpkg-dev lintian desktop-file-utils appstream man-db)
"$root/tools/install-packages.sh" "${packages[@]}"

cd "$root"
# Every time stamp in the package is at most the last commit's (or, out of
# a clone, the changelog's newest entry's), so that the same sources give
# the same package.
if [ -z "${SOURCE_DATE_EPOCH-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/data/changelog" -S Timestamp)
fi
export SOURCE_DATE_EPOCH

# Debian's flags for a package: hardened (PIE, stack protector, fortified
# functions, read-only relocations bound at start) and reproducible.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# build_package BUILD_DIR: configures and builds the `package` preset in
# BUILD_DIR and makes the .deb there, whose path it prints.
build_package() {
  local dir sources
  dir=$(realpath -m "$1")
  # The paths built into the program (a run-time error's position names its
  # source file) and into the debugging information the build ID is
  # computed over are the same wherever the tree and the build folder are:
  # the sources' paths start at the top of the tree, the build folder's at
  # the build folder, which is itself ".". Of the maps that match a path,
  # the last one given counts. Not through ccache: it does not tell builds
  # apart by these maps, and would hand back what a build with other maps
  # (another clone's, an older one's) compiled.
  sources=$(realpath -m --relative-to="$dir" "$root")
  local maps="-ffile-prefix-map=$root/= -ffile-prefix-map=$sources/="
  maps+=" -ffile-prefix-map=$dir=. -ffile-prefix-map=$dir/="
  cmake --preset package -B "$dir" -DZIMBROOK_WERROR="${ZIMBROOK_WERROR:-OFF}" \
    -DZIMBROOK_CCACHE=OFF "-DCMAKE_CXX_FLAGS=$cxxflags $maps" \
    "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" "-DCMAKE_MODULE_LINKER_FLAGS=$ldflags" >/dev/null
  cmake --build "$dir" >&2
  (cd "$dir" && rm -f zimbrook_*.deb && cpack -G DEB >/dev/null)
  local debs=("$dir"/zimbrook_*.deb)
  echo "${debs[0]}"
}

build=$root/build-pkg
deb=$(build_package "$build")
version=$(dpkg-deb --field "$deb" Version)

echo "== control fields"
field_failures=0
field() {
  local name=$1 want=$2 got
  got=$(dpkg-deb --field "$deb" "$name")
  if [ "$got" = "$want" ]; then
    echo "ok: $name: $got"
  else
    echo "FAIL: $name is '$got', not '$want'" >&2
    field_failures=$((field_failures + 1))
  fi
}
# As dpkg counts it: each file's size in KiB rounded up, each folder (./
# too) and link 1 KiB.
installed_kib=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --numeric-owner |
  awk '$1 ~ /^-/ { kib += int(($3 + 1023) / 1024); next } { kib += 1 } END { print kib }')
field Installed-Size "$installed_kib"
field Built-Using "$(dpkg-query -W -f='${source:Package} (= ${source:Version})' fonts-pc)"
members=$(ar t "$deb" | tr '\n' ' ')
if [ "$members" = "debian-binary control.tar.xz data.tar.xz " ]; then
  echo "ok: compressed with xz"
else
  echo "FAIL: the package's members are $members" >&2
  field_failures=$((field_failures + 1))
fi
((field_failures == 0)) || exit 1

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
  check "the copyright file is machine-readable, with both licences" \
    "$root/tests/install/copyright_test.sh" /usr "$root/LICENSE" /usr/share/doc/fonts-pc/copyright
  check "the user's guide" gzip -t /usr/share/doc/zimbrook/guide.md.gz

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

if $reproducible_check; then
  echo "== building the package again"
  again=$(mktemp -d "${TMPDIR:-/tmp}/zimbrook-package.XXXXXX")
  trap 'rm -rf "$again"' EXIT
  second=$(build_package "$again/build")
  if cmp "$deb" "$second"; then
    echo "ok: the second package is the same bytes as the first"
  else
    kept=$build/second-$(basename "$deb")
    cp "$second" "$kept"
    echo "FAIL: a second build made a different package; compare them with" >&2
    echo "  diffoscope $deb $kept" >&2
    exit 1
  fi
fi

echo "== $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb --field "$deb" Depends | sed 's/^/Depends: /'
