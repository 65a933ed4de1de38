#!/usr/bin/env bash
# Runs the Schannel TLS probe tests under wine against the native loopback TLS
# test servers. The test CA is trusted only inside a throwaway copy of the
# wine prefix, which is removed afterwards. The last phase trusts the
# "Test Inspection CA" too, to see its certificates fail for other reasons.
#   tests/e2e/wine-tls-test.sh [NATIVE_BUILD] [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
native=$(realpath "${1:-build/native}")
windows=$(realpath "${2:-build/windows}")

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server runs until its standard input ends; a fifo held open by us keeps it up.
mkfifo "$work/stdin"
"$native/tests/tls_test_server" "$work/server" <"$work/stdin" &
server_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 100); do
  [ -f "$work/server/servers.txt" ] && break
  sleep 0.1
done
[ -f "$work/server/servers.txt" ] || { echo "tls_test_server did not start" >&2; exit 1; }

tools/wine-prefix.sh "$windows/wineprefix"
cp -a "$windows/wineprefix" "$work/prefix"
export WINEPREFIX="$work/prefix"
export WINEPATH
WINEPATH=$(winepath -w "$windows/fakebin" 2>/dev/null)
export VELKARO_TLS_SERVER_DIR
VELKARO_TLS_SERVER_DIR=$(winepath -w "$work/server" 2>/dev/null)

echo "== Schannel probes, test CA not trusted"
VELKARO_TLS_PHASE=untrusted tools/wine-run.sh "$windows/tests/probes_test.exe" \
  --gtest_filter='SchannelProbeTest.*'

tools/wine-run.sh "$windows/tests/trust_test_root.exe" "$(winepath -w "$work/server/ca.der" 2>/dev/null)"

echo "== Schannel probes, test CA trusted"
VELKARO_TLS_PHASE=trusted tools/wine-run.sh "$windows/tests/probes_test.exe" \
  --gtest_filter='SchannelProbeTest.*'

tools/wine-run.sh "$windows/tests/trust_test_root.exe" \
  "$(winepath -w "$work/server/inspection-ca.der" 2>/dev/null)"

echo "== Schannel probes, inspection CA trusted too"
VELKARO_TLS_PHASE=inspection tools/wine-run.sh "$windows/tests/probes_test.exe" \
  --gtest_filter='SchannelProbeTest.PresentedCertificate*'

exec 3>&-
