#!/usr/bin/env bash
# Makes the reports in tests/testdata/reports/ that the velkarotriage tests
# read: four whole runs of velkarodiag.exe under wine, with stand-ins for the
# tools (copies of the build's fake tool printing real-shaped Windows output).
#  healthy         everything passes; API and resolver TLS to a server whose
#                  CA is trusted in a throwaway copy of the wine prefix
#  gateway-failed  the same machine, its gateway not answering the ping
#  tls-inspection  the same machine, the TLS server presenting a certificate of
#                  "Test Inspection CA", which nothing trusts
#  german          another machine with a German display language (ipconfig,
#                  netstat, tasklist in code page 850), no agent, another
#                  program on 127.0.0.1:53, no TLS server
# Everything runs in private network, mount and UTS namespaces: only loopback
# and one adapter without a peer (the German run's gateway and DNS server come from wine's
# adapter table), a private /etc/hosts that names the canary, the host name of
# each run. Nothing leaves the machine; without the namespaces it refuses.
# The reports are checked in; run this again only to remake them (the expected
# outputs in tests/testdata/reports/expected/ then change with them).
#   scripts/make-triage-reports.sh [WINDOWS_BUILD [OUT_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
windows=$(realpath "${1:-build/windows}")
out=$(realpath -m "${2:-tests/testdata/reports}")

if [ -z "${VELKARO_INSIDE_NAMESPACES:-}" ]; then
  if ! unshare -n -m -u true 2>/dev/null; then
    echo "make-triage-reports: needs private network, mount and UTS namespaces" >&2
    exit 1
  fi
  VELKARO_INSIDE_NAMESPACES=1 exec unshare -n -m -u bash "$0" "$windows" "$out"
fi

mount --make-rprivate /
ip link set lo up
# A bridge without ports serves as the German run's network adapter.
ip link add eth0 type bridge
ip link set eth0 address 40:c2:ba:31:fe:46
ip addr add 192.168.178.20/24 dev eth0
ip link set eth0 up
ip route add default via 192.168.178.1

work=$(mktemp -d)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
}
cleanup() {
  stop_server
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

printf '127.0.0.1 localhost\n192.0.2.10 canary.example.test\n' >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
printf 'nameserver 192.168.178.1\n' >"$work/resolv.conf"
for f in hosts nsswitch.conf resolv.conf; do mount --bind "$work/$f" "/etc/$f"; done

# Certificates: a test root trusted in the prefix, and an inspecting proxy's
# CA that is not; each signs a leaf for localhost and 127.0.0.1.
pki() {  # pki NAME CA_SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -keyout "$work/$1-ca.key" \
    -out "$work/$1-ca.pem" -subj "$2" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1-leaf.key" -out "$work/$1-leaf.csr" \
    -subj "/CN=localhost" 2>/dev/null
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/ext"
  openssl x509 -req -in "$work/$1-leaf.csr" -CA "$work/$1-ca.pem" -CAkey "$work/$1-ca.key" \
    -set_serial 2 -days 10 -extfile "$work/ext" -out "$work/$1-leaf.pem" 2>/dev/null
}
pki trusted "/O=Example Corp/CN=Example Corp Root CA"
pki inspection "/O=Example Security/CN=Test Inspection CA"
openssl x509 -in "$work/trusted-ca.pem" -outform der -out "$work/trusted-ca.der"

start_server() {  # start_server NAME
  stop_server
  openssl s_server -quiet -accept 127.0.0.1:443 -cert "$work/$1-leaf.pem" \
    -key "$work/$1-leaf.key" </dev/null >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 50); do
    (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && return
    sleep 0.1
  done
  echo "make-triage-reports: the TLS server did not start" >&2
  exit 1
}

scripts/wine-prefix.sh "$windows/wineprefix"
cp -a "$windows/wineprefix" "$work/prefix"
export WINEPREFIX="$work/prefix"
win() { winepath -w "$1" 2>/dev/null; }
scripts/wine-run.sh "$windows/tests/trust_test_root.exe" "$(win "$work/trusted-ca.der")"

tools="$work/tools"
export WINEPATH
WINEPATH=$(win "$tools")
data="$root/tests/testdata"

crlf() { printf '%s\r\n' "$@"; }
ping_reply() {  # ping_reply ADDRESS
  crlf "" "Pinging $1 with 32 bytes of data:" \
    "Reply from $1: bytes=32 time=2ms TTL=64" "Reply from $1: bytes=32 time=1ms TTL=64" \
    "Reply from $1: bytes=32 time=1ms TTL=64" "" "Ping statistics for $1:" \
    "    Packets: Sent = 3, Received = 3, Lost = 0 (0% loss)," \
    "Approximate round trip times in milli-seconds:" \
    "    Minimum = 1ms, Maximum = 2ms, Average = 1ms"
}
ping_timeout() {  # ping_timeout ADDRESS
  crlf "" "Pinging $1 with 32 bytes of data:" "Request timed out." "Request timed out." \
    "Request timed out." "" "Ping statistics for $1:" \
    "    Packets: Sent = 3, Received = 0, Lost = 3 (100% loss),"
}

# An English Windows 11 laptop (Wi-Fi, NordVPN and VMware adapters) with the
# agent running from its install folder and answering on 127.0.0.1:53.
agent="$work/prefix/drive_c/Program Files/Velkaro/Quellbox"
etc_hosts="$work/prefix/drive_c/windows/system32/drivers/etc/hosts"
english_tools() {
  rm -rf "$tools" "$agent"
  mkdir -p "$tools" "$agent"
  cp "$data/hosts/default-stock.txt" "$etc_hosts"
  for t in ping nslookup ipconfig tasklist netstat quellbox; do
    cp "$windows/fakebin/ping.exe" "$tools/$t.exe"
  done
  cp "$data/ipconfig/win11-nordvpn-tap-dco-vmware-wifi.txt" "$tools/ipconfig.out"
  ping_reply 192.168.1.1 >"$tools/ping.192.168.1.1.out"
  ping_reply 127.0.0.1 >"$tools/ping.127.0.0.1.out"
  cp "$data/nslookup/agent-answer-loopback.txt" "$tools/nslookup.out"
  crlf "" "Image Name                     PID Session Name        Session#    Mem Usage" \
    "========================= ======== ================ =========== ============" \
    "quellbox.exe                  6120 Services                   0     24,512 K" \
    >"$tools/tasklist.IMAGENAME eq quellbox.exe.out"
  cp "$data/tasklist/csv-nh.txt" "$tools/tasklist.out"
  cp "$data/netstat/tcp-agent-and-others.txt" "$tools/netstat.tcp.out"
  cp "$data/netstat/udp-agent-and-others.txt" "$tools/netstat.udp.out"
  crlf "3.2.1" >"$tools/quellbox.out"
  crlf '{"listen": "127.0.0.1:53", "upstream": ["127.0.0.1"]}' >"$agent/settings.json"
  crlf '{"policy": "default"}' >"$agent/policy.json"
  cp "$work/trusted-ca.pem" "$agent/VelkaroRootCertificate.crt"
  cp "$windows/fakebin/ping.exe" "$agent/quellbox.exe"
  crlf "3.2.1" >"$agent/quellbox.out"
  crlf "2026-12-01 08:00:00 service started" >"$agent/service.log"
  crlf "2026-11-28 17:42:10 upgrade to 3.2.1 done" >"$agent/upgrade.log"
}

# A German Windows 11 desktop, code page 850: no agent, a local DNS proxy on
# 127.0.0.1:53 instead.
german_tools() {
  rm -rf "$tools" "$agent"
  mkdir -p "$tools"
  { cat "$data/hosts/default-stock.txt"; crlf "192.168.178.30  nas.fritz.box"; } >"$etc_hosts"
  for t in ping nslookup ipconfig tasklist netstat; do
    cp "$windows/fakebin/ping.exe" "$tools/$t.exe"
  done
  cp "$data/localized/de-ipconfig-all-win11.cp850.txt" "$tools/ipconfig.out"
  ping_reply 192.168.178.1 >"$tools/ping.192.168.178.1.out"
  ping_reply 127.0.0.1 >"$tools/ping.127.0.0.1.out"
  crlf "Server:  localhost" "Address:  127.0.0.1" "" "Nicht autorisierende Antwort:" \
    "Name:    canary.example.test" "Address:  192.0.2.10" "" >"$tools/nslookup.out"
  crlf "INFORMATION: Es werden keine Aufgaben mit den angegebenen Kriterien ausgef"$'\x81'"hrt." \
    >"$tools/tasklist.IMAGENAME eq quellbox.exe.out"
  crlf "" '"Leerlaufprozess","0","Services","0","8 K"' '"System","4","Services","0","1.204 K"' \
    '"svchost.exe","1232","Services","0","21.660 K"' \
    '"dnscrypt-proxy.exe","2208","Services","0","18.204 K"' \
    '"explorer.exe","6004","Console","1","142.880 K"' >"$tools/tasklist.out"
  crlf "" "Aktive Verbindungen" "" \
    "  Proto  Lokale Adresse         Remoteadresse          Status           PID" \
    "  TCP    0.0.0.0:135            0.0.0.0:0              ABH"$'\x99'"REN         1232" \
    "  TCP    127.0.0.1:53           0.0.0.0:0              ABH"$'\x99'"REN         2208" \
    >"$tools/netstat.tcp.out"
  crlf "" "Aktive Verbindungen" "" \
    "  Proto  Lokale Adresse         Remoteadresse          Status           PID" \
    "  UDP    127.0.0.1:53           *:*                                    2208" \
    >"$tools/netstat.udp.out"
}

run() {  # run NAME HOSTNAME [OPTION...]
  local name=$1 host=$2
  shift 2
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  hostname "$host"
  scripts/wine-run.sh "$windows/velkarodiag.exe" -overwrite -out "$(win "$work/$name.yaml")" \
    -internet-host 127.0.0.1 -canary canary.example.test -api-hosts localhost \
    -resolver-targets 127.0.0.1=localhost "$@" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log" >&2
    echo "make-triage-reports: velkarodiag exited with an error in the $name run" >&2
    exit 1
  }
  mkdir -p "$out"
  cp "$work/$name.yaml" "$out/$name.yaml"
  echo "$out/$name.yaml"
}

english_tools
start_server trusted
run healthy DESKTOP-WIN11-HOME

ping_timeout 192.168.1.1 >"$tools/ping.192.168.1.1.out"
echo 1 >"$tools/ping.192.168.1.1.rc"
run gateway-failed DESKTOP-WIN11-HOME

english_tools
start_server inspection
run tls-inspection DESKTOP-WIN11-HOME

stop_server
german_tools
run german vujh
