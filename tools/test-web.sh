#!/usr/bin/env bash
# Sets up and runs the web page's tests: builds the page (tools/web.sh
# --build-only), installs Debian's Chromium, Firefox ESR and PulseAudio (a
# null sink of the tests' own is Firefox's sound device) and the pinned npm
# packages, and plays the page headless: in Chromium through Playwright, the
# whole script, the keys Firefox would take and its sound in Firefox through
# puppeteer, and what a waiting page costs in both. The native build (tools/setup.sh
# default, quick when that build is done) gives the whole-run test its model
# of the script and the page test its oracle for the sound, which the page
# plays at the normal speed: the page test takes about two minutes. The
# page's speed targets are measured by tools/bench-web.sh.
# ZIMBROOK_WERROR=ON passes through.
# Usage: tools/test-web.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/tools/setup.sh" default
"$root/tools/web.sh" --build-only
"$root/tools/install-packages.sh" chromium firefox-esr pulseaudio nodejs
# Debian's nodejs comes without npm; other builds of node bring their own.
command -v npm >/dev/null || "$root/tools/install-packages.sh" npm
(cd "$root/tests/web" && npm ci --no-audit --no-fund)
cd "$root"
node --test --test-concurrency=1 tests/web/serve_test.mjs tests/web/site_test.mjs tests/web/worklet_test.mjs tests/web/page_test.mjs \
  tests/web/whole_run_test.mjs tests/web/firefox_test.mjs tests/web/idle_test.mjs
