#!/usr/bin/env bash
# Builds velkarodiag.exe and runs it once under wine against loopback targets
# only (fake ping and nslookup first on the search path), then prints the
# report's summary and where the whole report is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset windows
cmake --build --preset windows -j "$(nproc)" --target velkarodiag fake_tool
export WINEPREFIX="$(pwd)/build/windows/wineprefix"
tools/wine-prefix.sh "$WINEPREFIX"
export WINEPATH="$(winepath -w build/windows/fakebin 2>/dev/null)"
report=$(pwd)/build/local-report.yaml
tools/wine-run.sh build/windows/velkarodiag.exe -monitor -overwrite \
  -out "$(winepath -w "$report" 2>/dev/null)" \
  -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
  -resolver-targets 127.0.0.1=localhost
echo
# The summary is the block under the top-level "summary:" key.
awk '/^summary:/ { on = 1; print; next } on && /^[^[:space:]]/ { exit } on && NF { print }' "$report"
echo "Whole report: $report"
