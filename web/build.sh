#!/usr/bin/env bash
# Builds the page into web/dist. Installs the locked packages first when
# node_modules is missing or older than package-lock.json.
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.package-lock.json
if [ ! -d node_modules ] || [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  npm ci --no-audit --no-fund
fi
npx tsc --noEmit -p tsconfig.json
npx vite build --logLevel warn
