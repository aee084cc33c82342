#!/usr/bin/env bash
# Sets up and runs the web page's benchmark (bench/web_bench.mjs): builds the
# page (tools/web.sh --build-only, quick when it is built), installs Debian's
# Chromium, Firefox ESR and the pinned npm packages when they are missing,
# and measures the page's speed targets in headless Chromium (the counting
# loops in Firefox too). A target counts as missed only when it is missed in
# each of three measurements.
# Usage: tools/bench-web.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/tools/web.sh" --build-only
"$root/tools/install-packages.sh" chromium firefox-esr nodejs
command -v npm >/dev/null || "$root/tools/install-packages.sh" npm
# The packages as the lock file pins them; installed again only when it changed.
web_tests="$root/tests/web"
if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"; then
  (cd "$web_tests" && npm ci --no-audit --no-fund)
  cp "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json"
fi
cd "$root"
node bench/web_bench.mjs
