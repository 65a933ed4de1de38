#!/usr/bin/env bash
# One whole run of velkarodiag.exe under wine whose API host presents the
# certificate of a TLS-inspecting proxy: a leaf for localhost from a CA named
# "Test Inspection CA" that nothing trusts, served by `openssl s_server` on
# 127.0.0.1:443. The probes always use port 443, so the run happens inside a
# private network namespace (loopback only: nothing leaves the machine, and
# the port is free). Checks that the summary's issue line names the
# certificate. Skipped where private namespaces are not allowed.
#   tests/e2e/wine-tls-run-test.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
windows=$(realpath "${1:-build/windows}")

if [ -z "${VELKARO_INSIDE_NETNS:-}" ]; then
  if ! unshare -n true 2>/dev/null; then
    echo "wine-tls-run: no private network namespace here; skipped"
    exit 0
  fi
  VELKARO_INSIDE_NETNS=1 exec unshare -n bash "$0" "$windows"
fi

ip link set lo up

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout "$work/ca.key" -out "$work/ca.pem" \
  -subj "/O=Example Security/CN=Test Inspection CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$work/leaf.key" -out "$work/leaf.csr" \
  -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/ext"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -set_serial 2 -days 10 -extfile "$work/ext" -out "$work/leaf.pem" 2>/dev/null

openssl s_server -quiet -accept 127.0.0.1:443 -cert "$work/leaf.pem" -key "$work/leaf.key" \
  </dev/null >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break
  sleep 0.1
done

tools/wine-prefix.sh "$windows/wineprefix"
cp -a "$windows/wineprefix" "$work/prefix"
export WINEPREFIX="$work/prefix"
export WINEPATH
WINEPATH=$(winepath -w "$windows/fakebin" 2>/dev/null)
tools/wine-run.sh "$windows/velkarodiag.exe" \
  -out "$(winepath -w "$work/report.yaml" 2>/dev/null)" \
  -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
  -resolver-targets 127.0.0.1=localhost >/dev/null

/usr/bin/python3 - "$work/report.yaml" <<'PY'
import re, sys, yaml
with open(sys.argv[1], encoding="utf-8") as f:
    issues = (yaml.safe_load(f).get("summary") or {}).get("issues") or []
want = re.compile(
    r'TLS to localhost \(127\.0\.0\.1\) failed: TLS handshake with 127\.0\.0\.1:443: '
    r'certificate verification failed: .+; presented "localhost" issued by "Test Inspection CA"')
found = [i for i in issues if want.fullmatch(i)]
if len(found) != 1:
    print("wine-tls-run: no issue line names the certificate; issues:", *issues, sep="\n  ")
    sys.exit(1)
print("wine-tls-run:", found[0])
PY
