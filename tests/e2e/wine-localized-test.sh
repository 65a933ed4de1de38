#!/usr/bin/env bash
# Runs velkarodiag.exe under wine with tools that print in other display
# languages, and checks that the report reads them:
#  - a German `ipconfig /all` in code page 850: stored as text, the values from
#    wine's own adapter table (source "system adapter table"), its gateway pinged;
#  - the same run with an English ipconfig: read from the text, as ever;
#  - a Japanese `netsh winhttp show proxy`: the system's WinHTTP setting answers,
#    "direct" with none set, and the proxy (masked) after one was set in a
#    throwaway copy of the prefix.
# Every tool that could reach the network is a fake, first on WINEPATH: wine's
# adapter table holds this machine's real gateway, which must never be pinged.
#   tests/e2e/wine-localized-test.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-build/windows}")
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
tools/wine-prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

tools="$work/tools"
mkdir -p "$tools"
for t in ping nslookup ipconfig netsh; do cp "$build/fakebin/ping.exe" "$tools/$t.exe"; done
export WINEPATH
WINEPATH=$(winepath -w "$tools" 2>/dev/null)

# What wine's own ipconfig (the real one, by its full path) names as the gateway.
wine_gateway=$(tools/wine-run.sh 'C:\windows\system32\ipconfig.exe' /all 2>/dev/null |
  tr -d '\r' | awk -F' : ' 'tolower($0) ~ /default gateway/ && $2 ~ /[0-9]/ {print $2; exit}' |
  awk '{print $1}')
echo "wine's adapter table gateway: ${wine_gateway:-none}"

# run NAME IPCONFIG_FIXTURE NETSH_FIXTURE: writes $work/NAME.yaml
run() {
  cp "$root/tests/testdata/$2" "$tools/ipconfig.out"
  cp "$root/tests/testdata/$3" "$tools/netsh.out"
  tools/wine-run.sh "$build/velkarodiag.exe" \
    -out "$(winepath -w "$work/$1.yaml" 2>/dev/null)" \
    -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
    -resolver-targets 127.0.0.1=localhost >"$work/$1.out" 2>&1 || {
    rc=$?
    cat "$work/$1.out" >&2
    echo "$1: velkarodiag exited $rc" >&2
    exit 1
  }
}

check() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, yaml
report, kind, gateway, proxy = sys.argv[1:5]
with open(report, encoding="utf-8") as f:
    doc = yaml.safe_load(f)
net = doc["network"]
fails = []
def want(cond, what):
    if not cond:
        fails.append(what)
raw = net["ipconfig_raw"]
want(isinstance(raw, str), "ipconfig_raw is text")
sources = {a["source"] for a in net.get("adapters_dns") or []}
if kind == "german":
    want("Standardgateway" in raw and "Primäres DNS-Suffix" in raw,
         "ipconfig_raw reads Standardgateway and Primäres DNS-Suffix")
    want(net["dns_suffixes"]["source"] == "system adapter table",
         "dns_suffixes.source is system adapter table: %r" % net["dns_suffixes"]["source"])
    want(sources <= {"system adapter table"}, "adapters_dns sources: %r" % sources)
else:
    want(net["dns_suffixes"]["source"] == "ipconfig", "dns_suffixes.source is ipconfig")
    want(net["dns_suffixes"].get("suffix_search_list") == ["home.arpa"], "search list from the text")
    want(sources == {"ipconfig"}, "adapters_dns sources: %r" % sources)
want(net["default_gateway"] == gateway,
     "default_gateway %r, expected %r" % (net["default_gateway"], gateway))
ping = net["gateway_ping"]
if gateway:
    want(ping["command"] == "ping -n 3 " + gateway, "gateway ping command %r" % ping["command"])
    want(ping["stdout"].split() == ["fake", "ping", "-n", "3", gateway],
         "the fake ping ran with the gateway: %r" % ping["stdout"])
else:
    want(ping["error"] == "default gateway not found", "no gateway, no ping")
got = doc["proxy"]["winhttp"]["proxy"]
want(got == proxy, "winhttp proxy %r, expected %r" % (got, proxy))
for f in fails:
    print("FAIL %s: %s" % (report, f), file=sys.stderr)
if fails:
    sys.exit(1)
print("ok: %s (%s, gateway %s, winhttp %s)" % (report.rsplit("/", 1)[-1], kind, gateway or "none", got))
PY
}

echo "== German ipconfig in code page 850, Japanese netsh, no WinHTTP proxy"
run german localized/de-ipconfig-all-win11.cp850.txt localized/ja-netsh-winhttp-proxy.txt
check "$work/german.yaml" german "$wine_gateway" direct

echo "== English ipconfig"
run english ipconfig/dns-servers-ipv6-zone-gateway-zone-then-ipv4.txt \
  localized/ja-netsh-winhttp-direct.txt
check "$work/english.yaml" english 192.168.50.1 direct

echo "== WinHTTP proxy set in a throwaway prefix"
cp -a "$WINEPREFIX" "$work/prefix"
export WINEPREFIX="$work/prefix"
tools/wine-run.sh "$build/tests/set_winhttp_proxy.exe" \
  'http://diag:s3cret@127.0.0.1:3128' '<local>'
run proxy localized/de-ipconfig-all-win11.cp850.txt localized/ja-netsh-winhttp-direct.txt
check "$work/proxy.yaml" german "$wine_gateway" 'http://diag:****@127.0.0.1:3128'
