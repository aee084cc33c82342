#!/usr/bin/env bash
# The installed menu entry and AppStream metadata pass their validators
# with no error and no warning.
#   desktop:   desktop-file-validate (desktop-file-utils)
#   appstream: appstreamcli validate, and validate-tree over the installed
#              tree, which also finds the desktop file the metadata
#              launches (appstream); never over the network
# Usage: validate_test.sh desktop|appstream PREFIX APP_ID
set -uo pipefail
mode=$1 prefix=$2 id=$3

need() {
  command -v "$1" >/dev/null && return
  echo "$1 is not installed (Debian package $2): skipped"
  exit 77
}

case $mode in
  desktop)
    need desktop-file-validate desktop-file-utils
    file=$prefix/share/applications/$id.desktop
    # It reports errors, warnings and hints alike on standard output.
    report=$(desktop-file-validate "$file" 2>&1)
    status=$?
    ;;
  appstream)
    need appstreamcli appstream
    file=$prefix/share/metainfo/$id.metainfo.xml
    report=$(appstreamcli validate --no-net --no-color --explain "$file" 2>&1 &&
      appstreamcli validate-tree --no-net --no-color "$prefix" 2>&1)
    status=$?
    # Infos and pedantic notes are fine; warnings and errors are not.
    grep -qE '^[EW]: ' <<<"$report" && status=1
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
echo "$report"
if ((status != 0)) || { [[ $mode == desktop ]] && [[ -n $report ]]; }; then
  echo "FAIL: $file does not validate"
  exit 1
fi
echo "$file validates"
