#!/usr/bin/env bash
# Process CPU of a one-cell search: the program as built (window and office as modules) against a
# build of the command line alone, configured here. Usage: bench/startup.sh BUILD_DIR [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
runs="${2:-30}"
lean="$build/startup-lean"
cmake -S "$root" -B "$lean" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVOLIX_GUI=OFF \
  -DTAVOLIX_OFFICE=OFF -DTAVOLIX_TESTS=OFF -DTAVOLIX_BENCH=OFF >/dev/null
cmake --build "$lean" --target tavolix >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tavolix" --version >/dev/null
# One cell: the workbook builder of the tests is not at hand here, so the office-free CSV path is
# not either; the smallest workbook the reader takes is written by hand.
python3 - "$work/one.xlsx" <<'PY'
import sys, zipfile
ns = 'xmlns="http://schemas.openxmlformats.org/'
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('_rels/.rels', '<Relationships ' + ns + 'package/2006/relationships"><Relationship Id="r" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr('xl/workbook.xml', '<workbook ' + ns + 'spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="r"/></sheets></workbook>')
    z.writestr('xl/_rels/workbook.xml.rels', '<Relationships ' + ns + 'package/2006/relationships"><Relationship Id="r" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr('xl/worksheets/sheet1.xml', '<worksheet ' + ns + 'spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>hello</t></is></c></row></sheetData></worksheet>')
PY

# CPU seconds (user + system) of `runs` runs of the command, interleaved with the other's.
cpu() { local t; TIMEFORMAT='%U %S'; t=$( { time "$@" >/dev/null; } 2>&1 ); awk '{print $1 + $2}' <<<"$t"; }
full=0 leanSum=0
for _ in $(seq "$runs"); do
  full=$(awk -v a="$full" -v b="$(cpu "$build/tavolix" search --term hello "$work/one.xlsx")" 'BEGIN{print a+b}')
  leanSum=$(awk -v a="$leanSum" -v b="$(cpu "$lean/tavolix" search --term hello "$work/one.xlsx")" 'BEGIN{print a+b}')
done
awk -v f="$full" -v l="$leanSum" -v n="$runs" 'BEGIN {
  printf "one-cell search, CPU per run: program %.1f ms, command line alone %.1f ms, ratio %.2f (target <= 2)\n",
         1000 * f / n, 1000 * l / n, f / l }'
