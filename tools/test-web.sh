#!/usr/bin/env bash
# Sets up and runs the web page's tests: builds the page (tools/web.sh
# --build-only), installs Debian's Chromium and the pinned npm packages, and
# plays the page headless through Playwright. The whole-run test reads the
# script's model from the native build's tests (tools/setup.sh default, which
# is quick when that build is done). ZIMBROOK_WERROR=ON passes through.
# Usage: tools/test-web.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/tools/setup.sh" default
"$root/tools/web.sh" --build-only
"$root/tools/install-packages.sh" chromium nodejs
(cd "$root/tests/web" && npm ci --no-audit --no-fund)
cd "$root"
node --test tests/web/serve_test.mjs tests/web/page_test.mjs tests/web/whole_run_test.mjs
