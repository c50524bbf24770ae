#!/usr/bin/env bash
# Builds the page, runs the unit tables, then the browser tests in Debian's
# chromium (scripts/setup installs it; no browser is ever downloaded).
set -euo pipefail
cd "$(dirname "$0")"
# scripts/test has just built it (the program embeds it): WEB_BUILT=1.
if [ -z "${WEB_BUILT:-}" ]; then ./build.sh; fi
s=$(date +%s)
npx vitest run
echo "vitest: $(( $(date +%s) - s )) s"
if [ ! -x "${CHROMIUM:-/usr/bin/chromium}" ]; then
  echo "chromium not found: run scripts/setup" >&2
  exit 1
fi
# Every browser suite, two at a time unless E2E_JOBS says otherwise: each
# starts its own program and browser and mostly waits on them, so two
# share two cores (four real suites: 30 s one by one, 21 s two at a time).
E2E_JOBS="${E2E_JOBS:-2}" node e2e/all.mjs
