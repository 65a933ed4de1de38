#!/usr/bin/env bash
# Runs the Windows build once under wine against loopback targets, with the
# fake ping and nslookup first on the search path (wine's ipconfig reports
# this machine's real gateway, which must never be pinged), and checks that
# it exits 0 and that its report parses as YAML.
#   tests/e2e/wine-smoke-test.sh [BUILD [EXE]]   (EXE defaults to BUILD/velkarodiag.exe)
set -euo pipefail
build=$(realpath "${1:-build/windows}")
exe=$(realpath "${2:-$build/velkarodiag.exe}")
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
"$tools/wine-prefix.sh" "$WINEPREFIX"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export WINEPATH="$(winepath -w "$build/fakebin" 2>/dev/null)"
set +e
"$tools/wine-run.sh" "$exe" -monitor \
  -out "$(winepath -w "$out/report.yaml" 2>/dev/null)" \
  -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
  -resolver-targets 127.0.0.1=localhost >"$out/stdout" 2>"$out/stderr"
rc=$?
set -e
cat "$out/stdout"
if [ $rc -ne 0 ]; then
  echo "smoke run under wine exited $rc" >&2
  cat "$out/stderr" >&2
  exit 1
fi
/usr/bin/python3 - "$out/report.yaml" <<'PY'
import sys, yaml
with open(sys.argv[1], encoding="utf-8") as f:
    doc = yaml.safe_load(f)
assert doc["version"] == "1.05", doc.get("version")
print("report parses; status:", (doc.get("summary") or {}).get("status"))
PY
