#!/usr/bin/env bash
# Runs velkarotriage.exe under wine on reports the collector made
# (tests/testdata/reports): show and diff, text and JSON, must print what the
# native program prints (the expected files the native tests compare with); a
# truncated report is shown as cut with a warning, and refused by diff with its
# reason and exit code 1, a usage error gives 2. Then summary (text, JSON, a
# filtered CSV), compare (text, JSON) and export of the fleet folder
# (tests/testdata/fleet): the folder search, the reading on several threads
# and the roll-up must give the native expected files too. With the native
# program (NATIVE_BUILD/velkarotriage), also `rules` and show (text, JSON) of
# every report of the finding rules (tests/testdata/reports/rules) and diff of
# two of them, which must print what the native program prints for them.
# Also checks that the executable imports only KnownDLLs (libyaml and the C++
# runtime are linked in statically).
#   tests/e2e/triage-wine-test.sh [WINDOWS_BUILD [NATIVE_BUILD]]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-build/windows}")
exe="$build/velkarotriage.exe"
native=$(realpath -m "${2:-build/native}")/velkarotriage
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
tools/wine-prefix.sh "$WINEPREFIX"

# The DLLs Windows loads from its KnownDLLs list only, never from beside the
# program or from the search path.
known="advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll
gdiplus.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll
ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll
shlwapi.dll user32.dll wldap32.dll ws2_32.dll ntdll.dll"
bad=0
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "velkarotriage.exe imports: $(echo $imports)"
for d in $imports; do
  case " $(echo $known) " in
    *" $d "*) ;;
    *) echo "not a KnownDLL: $d" >&2; bad=1 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd tests/testdata/reports

# check NAME EXPECTED_RC EXPECTED_STDOUT_FILE EXPECTED_STDERR -- ARGS...
check() {
  local name=$1 want_rc=$2 want_out=$3 want_err=$4
  shift 5
  local rc=0
  "$root/tools/wine-run.sh" "$exe" "$@" >"$work/out" 2>"$work/err" || rc=$?
  # The program never fails without saying why on standard error: a run that
  # ends with another exit code and no output at all was ended by wine. It is
  # run once more with wine's own error messages on, which are shown.
  if [ "$rc" != "$want_rc" ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ]; then
    echo "note: $name: wine ended the run with exit code $rc and no output; once more:" >&2
    rc=0
    WINEDEBUG=err+all "$root/tools/wine-run.sh" "$exe" "$@" >"$work/out" 2>"$work/err" || rc=$?
    grep -E '^[0-9a-f]{4}:err:' "$work/err" | head -20 >&2 || true
    sed -i -E '/^[0-9a-f]{4}:(err|fixme|warn|trace):/d' "$work/err"
  fi
  if [ "$rc" != "$want_rc" ]; then
    echo "FAIL $name: exit code $rc, expected $want_rc" >&2
    cat "$work/err" >&2
    bad=1
    return
  fi
  if [ -n "$want_out" ] && ! cmp -s "$work/out" "$want_out"; then
    echo "FAIL $name: output differs from $want_out" >&2
    diff "$want_out" "$work/out" | head -20 >&2 || true
    bad=1
    return
  fi
  if [ -n "$want_err" ] && [ "$(cat "$work/err")" != "$want_err" ]; then
    echo "FAIL $name: standard error is: $(cat "$work/err")" >&2
    bad=1
    return
  fi
  echo "ok: $name"
}

check "show text" 0 expected/show-tls-inspection.txt "" -- show tls-inspection.yaml
check "show JSON" 0 expected/show-german.json "" -- show --format json german.yaml
check "diff text" 0 expected/diff-healthy-tls-inspection.txt "" -- \
  diff healthy.yaml tls-inspection.yaml
check "truncated report shown as cut" 0 "" "velkarotriage: warning: bad/truncated.yaml: \
truncated report: while scanning a quoted scalar: found unexpected end of stream at line 83, \
column 33; what was read is shown" -- show bad/truncated.yaml
check "truncated report refused by diff" 1 "" "velkarotriage: bad/truncated.yaml: truncated \
report: while scanning a quoted scalar: found unexpected end of stream at line 83, column 33" -- \
  diff healthy.yaml bad/truncated.yaml
check "usage error" 2 "" "" -- show

# check_native NAME -- ARGS...: the same output as the native program's.
check_native() {
  local name=$1
  shift 2
  local rc=0
  "$native" "$@" >"$work/native" 2>/dev/null || rc=$?
  check "$name" "$rc" "$work/native" "" -- "$@"
}
if [ -x "$native" ]; then
  check_native "rules" -- rules
  check_native "rules JSON" -- rules --format json
  for r in rules/*.yaml; do
    check_native "show $r" -- show "$r"
    check_native "show JSON $r" -- show --format json "$r"
  done
  check_native "diff by check" -- diff german.yaml rules/port53-taken-german.yaml
  check_native "diff JSON by check" -- diff --format json rules/clock-suspect.yaml \
    rules/tls-intercepted.yaml
else
  echo "no native velkarotriage at $native: the reports of rules/ are not compared" >&2
  bad=1
fi

# From tests/testdata, so that the files are named "fleet/..." as natively.
cd ..
check "summary text" 0 fleet/expected/summary-machines.txt \
  "velkarotriage: 2 files could not be read; the summary names each with the reason" -- \
  summary --machines fleet
check "summary JSON" 0 fleet/expected/summary.json "" -- summary --format json fleet
check "export" 0 fleet/expected/export.jsonl "" -- export fleet
check "compare text" 0 fleet/expected/compare.txt "" -- compare fleet/branch fleet
check "compare JSON" 0 fleet/expected/compare.json "" -- compare --format json fleet/branch fleet
check "summary CSV, filtered" 0 fleet/expected/summary-filtered.csv "" -- \
  summary --format csv --bom --code api-tls-failed --code agent-not-running --host '*-*' fleet
exit $bad
