#!/usr/bin/env bash
# No planted DLL runs inside velkarodiag.exe. DLLs are built under every name
# it could load from outside the KnownDLLs list (tools/known-dlls.txt): the
# DLLs it delay-loads, every DLL its process loads during a whole run under
# wine (found with WINEDEBUG=+loaddll), and those that Windows' own versions of
# them load at run time. Each is planted beside the executable (as in a
# Downloads folder) and in the working directory, and wine is told to prefer
# them (NAME=n,b, which makes it search for them as Windows does); each leaves
# a marker file when it is loaded. For `/?` and for a whole run with fake
# tools: no marker, exit code 0, the report written, and the delay-loaded DLLs
# taken from System32. A control program that imports iphlpapi.dll directly
# must load the planted one there, or the test could not see a failure.
#
# In the whole run a German ipconfig and a Japanese netsh make the program read
# the adapter table (iphlpapi) and WinHTTP (winhttp); inside a private network
# namespace, where one is allowed, a listener on 127.0.0.1:443 lets the TLS
# probes reach Schannel (secur32, crypt32). Every tool that could reach the
# network is a fake, first on WINEPATH; all targets are loopback.
#   tests/e2e/wine-planted-dll-test.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-build/windows}")

if [ -z "${VELKARO_INSIDE_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  VELKARO_INSIDE_NETNS=1 exec unshare -n bash "$0" "$build"
fi
if [ -n "${VELKARO_INSIDE_NETNS:-}" ]; then
  ip link set lo up
  delay_loaded="crypt32 iphlpapi secur32 winhttp"
else
  echo "no private network namespace here: the TLS probes stop before Schannel"
  delay_loaded="iphlpapi winhttp"
fi

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
tools/wine-prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
listener_pid=
cleanup() {
  if [ -n "$listener_pid" ]; then kill "$listener_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

app="$work/Downloads"     # where the program was saved
cwd="$work/working dir"   # where it runs
markers="$work/markers"
tools="$work/tools"
mkdir -p "$app" "$cwd" "$markers" "$tools"
cp "$build/velkarodiag.exe" "$app/"
cc=x86_64-w64-mingw32-gcc-posix
$cc -O1 -o "$app/static_import.exe" tests/planted/static_import.c -liphlpapi
$cc -shared -O1 -o "$work/planted.dll" tests/planted/planted_dll.c

for t in ping nslookup ipconfig netsh; do cp "$build/fakebin/ping.exe" "$tools/$t.exe"; done
cp tests/testdata/localized/de-ipconfig-all-win11.cp850.txt "$tools/ipconfig.out"
cp tests/testdata/localized/ja-netsh-winhttp-direct.txt "$tools/netsh.out"

if [ -n "${VELKARO_INSIDE_NETNS:-}" ]; then
  # Accepts and closes: the probe connects, sets up Schannel, and fails.
  python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 443))
s.listen(64)
while True:
    s.accept()[0].close()
' &
  listener_pid=$!
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break
    sleep 0.1
  done
fi

markers_w=$(winepath -w "$markers" 2>/dev/null)
tools_w=$(winepath -w "$tools" 2>/dev/null)

# run STDOUT STDERR PROGRAM ARGS...: runs in the working directory, bounded.
run() {
  local out=$1 err=$2
  shift 2
  (cd "$cwd" && PLANTED_DLL_MARKERS="$markers_w" WINEPATH="$tools_w" \
    timeout 300 "$root/tools/wine-run.sh" "$@") >"$out" 2>"$err"
}

# whole_run NAME: a whole run against loopback targets, report NAME.yaml.
whole_run() {
  run "$work/$1.out" "$work/$1.err" "$app/velkarodiag.exe" \
    -out "$(winepath -w "$work/$1.yaml" 2>/dev/null)" \
    -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
    -resolver-targets 127.0.0.1=localhost
}

# The DLLs velkarodiag's own process loaded, as "name path" lines, from a
# WINEDEBUG=+pid,+loaddll log.
loaded_by_program() {
  local pid
  pid=$(grep -m1 -i 'loaddll:.*Loaded L"[^"]*velkarodiag\.exe"' "$1" | cut -d: -f1)
  grep "^$pid:.*:loaddll:.* Loaded L\"" "$1" | sed 's/.* Loaded L"\([^"]*\)".*/\1/' |
    sed 's/\\\\/\\/g' | tr 'A-Z' 'a-z' | awk -F'\\' '{print $NF, $0}' | sort -u
}

echo "== what a whole run loads, nothing planted"
WINEDEBUG=+pid,+loaddll whole_run discover ||
  { cat "$work/discover.err" >&2; echo "the discovery run failed" >&2; exit 1; }
loaded_by_program "$work/discover.err" >"$work/discover.loaded"
echo "loaded: $(awk '{print $1}' "$work/discover.loaded" | tr '\n' ' ')"

known=$(grep -v '^#' tools/known-dlls.txt | sed 's/\.dll$//')
# Wine maps these into every process as parts of the KnownDLLs before the
# program's first instruction (Windows takes kernelbase, ucrtbase and win32u
# from \KnownDlls as well; zlib1 is wine's own).
wine_own="kernelbase ucrtbase win32u zlib1"
# What Windows' own crypt32, secur32, iphlpapi, winhttp and their helpers load.
windows_loads="sspicli schannel ncrypt ncryptsslp rsaenh cryptsp cryptbase cryptnet wintrust
  bcrypt msasn1 dpapi dnsapi mswsock version netapi32 netutils wkscli userenv profapi winnsi
  kerberos msv1_0 jsproxy"
names=$( {
  echo $delay_loaded crypt32 iphlpapi secur32 winhttp $windows_loads | tr ' ' '\n'
  awk '$1 ~ /\.dll$/ {sub(/\.dll$/, "", $1); print $1}' "$work/discover.loaded"
} | grep -v '^$' | sort -u | grep -vxF -f <(echo "$known"; echo "$wine_own" | tr ' ' '\n'))
echo "planted: $(echo $names)"

overrides="mscoree,mshtml="
for n in $names; do
  cp "$work/planted.dll" "$app/$n.dll"
  cp "$work/planted.dll" "$cwd/$n.dll"
  overrides+=";$n=n,b"
done
export WINEDLLOVERRIDES="$overrides"

fail=0
no_markers() {
  if [ -n "$(ls -A "$markers")" ]; then
    for m in "$markers"/*; do
      echo "FAIL $1: planted $(basename "$m" .loaded) was loaded:" \
        "$(iconv -f UTF-16LE -t UTF-8 "$m" 2>/dev/null)" >&2
    done
    rm -f "$markers"/*
    fail=1
  fi
}

echo "== control: a program importing iphlpapi.dll directly loads the planted one"
run "$work/control.out" "$work/control.err" "$app/static_import.exe" || true
if [ -n "$(find "$markers" -iname iphlpapi.dll.loaded)" ]; then
  echo "ok: the planted iphlpapi.dll ran in the control program"
else
  echo "FAIL control: the planted iphlpapi.dll did not run; the test cannot see a planted DLL" >&2
  fail=1
fi
rm -f "$markers"/*

echo "== velkarodiag.exe /?"
rc=0
run "$work/help.out" "$work/help.err" "$app/velkarodiag.exe" '/?' || rc=$?
if [ $rc -ne 0 ] || ! grep -q '^Usage:' "$work/help.out"; then
  echo "FAIL /?: exit $rc" >&2
  cat "$work/help.out" "$work/help.err" >&2
  fail=1
fi
no_markers "/?"

echo "== a whole run"
rc=0
WINEDEBUG=+pid,+loaddll whole_run planted || rc=$?
if [ $rc -ne 0 ] || [ ! -s "$work/planted.yaml" ]; then
  echo "FAIL whole run: exit $rc, report $( [ -s "$work/planted.yaml" ] && echo written || echo missing)" >&2
  grep -v ':trace:loaddll:' "$work/planted.err" >&2 || true
  fail=1
fi
no_markers "whole run"
loaded_by_program "$work/planted.err" >"$work/planted.loaded"
system32='c:\windows\system32\'
for n in $delay_loaded; do
  where=$(awk -v n="$n.dll" '$1 == n {print $2}' "$work/planted.loaded")
  if [ "$where" != "$system32$n.dll" ]; then
    echo "FAIL whole run: $n.dll loaded from '${where:-nowhere}', expected $system32$n.dll" >&2
    fail=1
  fi
done

if [ $fail -ne 0 ]; then exit 1; fi
echo "ok: no planted DLL was loaded; $(echo $delay_loaded) came from System32"
