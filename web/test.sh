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
node e2e/run.mjs
node e2e/till.mjs
node e2e/products.mjs
node e2e/reportPdf.mjs
node e2e/help.mjs
node e2e/arabicMarks.mjs
node e2e/recovery.mjs
node e2e/cloud.mjs
node e2e/real.mjs
node e2e/realWayIn.mjs
node e2e/realTill.mjs
node e2e/realInvoices.mjs
node e2e/realAdmin.mjs
node e2e/realBooks.mjs
node e2e/realStaff.mjs
node e2e/realStock.mjs
node e2e/realPurchases.mjs
node e2e/realReceiving.mjs
node e2e/realLegacy.mjs
node e2e/realCustomers.mjs
node e2e/realQuotes.mjs
node e2e/realReading.mjs
node e2e/realReports.mjs
