#!/usr/bin/env bash
# Builds the page, runs the unit tables, then the browser tests in Debian's
# chromium (scripts/setup installs it; no browser is ever downloaded).
set -euo pipefail
cd "$(dirname "$0")"
./build.sh
npx vitest run
if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium not found: run scripts/setup" >&2
  exit 1
fi
# Every browser suite; E2E_JOBS=N runs N at once (e2e/all.mjs).
node e2e/all.mjs
