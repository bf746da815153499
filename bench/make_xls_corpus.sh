#!/usr/bin/env bash
# Converts the .xlsx workbooks of a folder to .xls (BIFF8) with LibreOffice, so the readers can be
# compared on the same cells:
#   bench/make_xls_corpus.sh IN_DIR [OUT_DIR]      (OUT_DIR defaults to IN_DIR/xls)
# LibreOffice runs headless with a private profile that is removed afterwards; .xls holds at
# most 65536 rows and 256 columns, so larger sheets are cut by the conversion.
set -euo pipefail
in="${1:?usage: $0 IN_DIR [OUT_DIR]}"
out="${2:-$in/xls}"
command -v soffice >/dev/null || { echo "soffice is not installed" >&2; exit 1; }
mkdir -p "$out"
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
# One office start for many files: it is the slow part.
find "$in" -maxdepth 1 -type f -name '*.xlsx' -print0 |
  xargs -0 -r -n 200 soffice --headless --norestore --nolockcheck \
    "-env:UserInstallation=file://$profile" --convert-to xls --outdir "$out" >/dev/null
echo "$(find "$out" -maxdepth 1 -name '*.xls' | wc -l) .xls files in $out"
