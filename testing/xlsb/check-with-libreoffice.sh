#!/usr/bin/env bash
# testing/xlsb/check-with-libreoffice.sh
# Run by hand, not in CI (it needs LibreOffice Calc): opens each .xlsb of
# this folder with LibreOffice headless and saves what it read as
# NAME.office.xlsx beside it. The reader's tests then read those xlsx files
# and find the cells our test writer wrote, so the fixtures are known to be
# files another program reads the same way.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for f in *.xlsb; do
  soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx --outdir "$work" "$f" >/dev/null
  mv "$work/${f%.xlsb}.xlsx" "${f%.xlsb}.office.xlsx"
  echo "$f: read by LibreOffice into ${f%.xlsb}.office.xlsx"
done
