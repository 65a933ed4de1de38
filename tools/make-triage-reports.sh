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
# and, in rules/, one machine per finding rule of velkarotriage: a healthy
# one with nothing to find, then each with the one thing its rule is about
# (listed in tests/testdata/reports/rules/README.md), and a report of it
# turned into one of version 1.04, whole and cut.
# Everything runs in private network, mount and UTS namespaces: only loopback
# and one adapter without a peer (the German run's gateway and DNS server come from wine's
# adapter table), a private /etc/hosts that names the canary, the host name of
# each run. Nothing leaves the machine; without the namespaces it refuses.
# The reports are checked in; run this again only to remake them (the expected
# outputs in tests/testdata/reports/expected/ then change with them).
# VELKARO_REPORT_SETS picks what is made: "collector rules" (the default),
# or one of the two; VELKARO_REPORTS, when set, names the only runs made
# (healthy, german, ...).
#   tools/make-triage-reports.sh [WINDOWS_BUILD [OUT_DIR]]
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

sets=${VELKARO_REPORT_SETS:-collector rules}
work=$(mktemp -d)
server_pids=()
watcher_pid=
stop_server() {
  local pid
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}
cleanup() {
  cleanup_watcher
  stop_server
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cleanup_watcher() {
  if [ -n "$watcher_pid" ]; then
    kill "$watcher_pid" 2>/dev/null || true
    wait "$watcher_pid" 2>/dev/null || true
  fi
  watcher_pid=
}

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
# A leaf of the trusted CA whose validity period ended, as a host with a wrong
# clock (or a forgotten renewal) sees it.
python3 - "$work" <<'PY'
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
import ipaddress
work = sys.argv[1]
ca = x509.load_pem_x509_certificate(open(f"{work}/trusted-ca.pem", "rb").read())
ca_key = serialization.load_pem_private_key(open(f"{work}/trusted-ca.key", "rb").read(), None)
key = serialization.load_pem_private_key(open(f"{work}/trusted-leaf.key", "rb").read(), None)
now = datetime.datetime.now(datetime.timezone.utc)
cert = (x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
        .issuer_name(ca.subject).public_key(key.public_key()).serial_number(3)
        .not_valid_before(now - datetime.timedelta(days=60))
        .not_valid_after(now - datetime.timedelta(days=30))
        .add_extension(x509.SubjectAlternativeName(
            [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)
        .sign(ca_key, hashes.SHA256()))
open(f"{work}/expired-leaf.pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
PY
cp "$work/trusted-leaf.key" "$work/expired-leaf.key"
pki inspection "/O=Example Security/CN=Test Inspection CA"
openssl x509 -in "$work/trusted-ca.pem" -outform der -out "$work/trusted-ca.der"

serve() {  # serve NAME [ADDRESS]: one more TLS server on ADDRESS:443
  local address=${2:-127.0.0.1}
  openssl s_server -quiet -accept "$address:443" -cert "$work/$1-leaf.pem" \
    -key "$work/$1-leaf.key" </dev/null >/dev/null 2>&1 &
  server_pids+=($!)
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/$address/443") 2>/dev/null && return
    sleep 0.1
  done
  echo "make-triage-reports: the TLS server on $address did not start" >&2
  exit 1
}
start_server() {  # start_server NAME: the only TLS server, on 127.0.0.1:443
  stop_server
  serve "$1"
}

tools/wine-prefix.sh "$windows/wineprefix"
cp -a "$windows/wineprefix" "$work/prefix"
export WINEPREFIX="$work/prefix"
win() { winepath -w "$1" 2>/dev/null; }
tools/wine-run.sh "$windows/tests/trust_test_root.exe" "$(win "$work/trusted-ca.der")"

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

# The options of a run: where the report goes, the resolver targets, the API hosts.
dest=$out
resolvers=127.0.0.1=localhost
apis=localhost
wanted() {  # wanted NAME: whether the run NAME is made this time
  [ -z "${VELKARO_REPORTS:-}" ] || [[ " $VELKARO_REPORTS " == *" $1 "* ]]
}
run() {  # run NAME HOSTNAME [OPTION...]
  local name=$1 host=$2
  shift 2
  wanted "$name" || return 0
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  hostname "$host"
  tools/wine-run.sh "$windows/velkarodiag.exe" -overwrite -out "$(win "$work/$name.yaml")" \
    -internet-host 127.0.0.1 -canary canary.example.test -api-hosts "$apis" \
    -resolver-targets "$resolvers" "$@" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log" >&2
    echo "make-triage-reports: velkarodiag exited with an error in the $name run" >&2
    exit 1
  }
  mkdir -p "$dest"
  cp "$work/$name.yaml" "$dest/$name.yaml"
  echo "$dest/$name.yaml"
}

if [[ " $sets " == *" collector "* ]]; then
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
fi

[[ " $sets " == *" rules "* ]] || exit 0

# ---- One machine per finding rule. Each starts from a healthy machine: the
# English laptop with the agent running and the only listener on loopback
# :53, the Wi-Fi adapter's DNS server 127.0.0.1, no hosts entry, TLS servers
# of the trusted CA on 127.0.0.1 (the API host localhost) and 127.0.0.2 (the
# resolver, so that the upstream lookup asks 127.0.0.2 and the agent's lookup
# 127.0.0.1, each answered by its own file).
dest=$out/rules
resolvers=127.0.0.2=localhost
netstat_table() {  # netstat_table LINE...: a table with its heading
  crlf "" "Active Connections" "" \
    "  Proto  Local Address          Foreign Address        State           PID" "$@"
}
# ipconfig_with PYTHON: the laptop's ipconfig text, each line passed through
# the Python expression PYTHON (on `line`, the adapter block `block`).
ipconfig_with() {
  python3 - "$data/ipconfig/win11-nordvpn-tap-dco-vmware-wifi.txt" "$1" <<'PY' >"$tools/ipconfig.out"
import sys
text = open(sys.argv[1], "rb").read().decode("ascii")
block, out = "", []
for line in text.split("\r\n"):
    if line and not line[0].isspace() and line.endswith(":"):
        block = line[:-1]
    out.append(eval(sys.argv[2]))
sys.stdout.buffer.write("\r\n".join(out).encode("ascii"))
PY
}
loopback_dns='line.replace(": 192.168.1.1", ": 127.0.0.1") if "DNS Servers" in line else line'
healthy_tools() {
  english_tools
  ipconfig_with "$loopback_dns"
  netstat_table "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1234" \
    "  TCP    127.0.0.1:53           0.0.0.0:0              LISTENING       6120" >"$tools/netstat.tcp.out"
  netstat_table "  UDP    127.0.0.1:53           *:*                                    6120" \
    "  UDP    [::1]:53               *:*                                    6120" >"$tools/netstat.udp.out"
  stop_server
  serve trusted 127.0.0.1
  serve trusted 127.0.0.2
  apis=localhost
}

healthy_tools
run healthy PC-HEALTHY

healthy_tools
cp "$data/nslookup/timeout.stdout.txt" "$tools/nslookup.127.0.0.1.out"
echo 1 >"$tools/nslookup.127.0.0.1.rc"
run agent-lookup-failed PC-AGENT-LOOKUP

healthy_tools
cp "$data/nslookup/timeout.stdout.txt" "$tools/nslookup.127.0.0.2.out"
echo 1 >"$tools/nslookup.127.0.0.2.rc"
run upstream-lookup-failed PC-UPSTREAM

healthy_tools
netstat_table "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1234" \
  >"$tools/netstat.tcp.out"
netstat_table "  UDP    0.0.0.0:5355           *:*                                    1234" \
  >"$tools/netstat.udp.out"
run agent-not-listening PC-NOT-LISTENING

healthy_tools
ipconfig_with 'line'
run adapter-dns-bypass PC-ADAPTER-DNS

# A router advertises its link-local address as DNS server (on a line of its
# own, with a zone index); the VMware adapter lists Windows' placeholders.
healthy_tools
ipconfig_with '(line + "\r\n                                       fe80::1%11") if "DNS Servers" in line and block.endswith("Wi-Fi") else (line.replace(": 192.168.1.1", ": 127.0.0.1") if "DNS Servers" in line else (line + "\r\n   DNS Servers . . . . . . . . . . . : fec0:0:0:ffff::1%1\r\n                                       fec0:0:0:ffff::2%1\r\n                                       fec0:0:0:ffff::3%1") if block.endswith("VMnet1") and "NetBIOS" in line else line)'
sed -i 's/DNS Servers \(.*\): 192\.168\.1\.1/DNS Servers \1: 127.0.0.1/' "$tools/ipconfig.out"
run ipv6-dns-bypass PC-IPV6-DNS

# NordVPN's TAP adapter connected, without DNS servers of its own.
healthy_tools
ipconfig_with '"   IPv4 Address. . . . . . . . . . . : 10.8.0.2(Preferred)" if "Media State" in line and block == "Unknown adapter Local Area Connection" else (line.replace(": 192.168.1.1", ": 127.0.0.1") if "DNS Servers" in line else line)'
run vpn-connected PC-VPN

healthy_tools
{ cat "$data/hosts/default-stock.txt"
  crlf "0.0.0.0         canary.example.test     # blocked by a filter list" \
    "127.0.0.1       LOCALHOST"; } >"$etc_hosts"
run hosts-file-override PC-HOSTS

healthy_tools
apis=localhost,api.unresolved.example.test
run api-name-unresolved PC-API-NAME

healthy_tools
stop_server
serve trusted 127.0.0.1
run resolvers-unreachable PC-RESOLVERS

healthy_tools
stop_server
serve inspection 127.0.0.1
serve trusted 127.0.0.2
run tls-intercepted PC-INTERCEPTED

healthy_tools
stop_server
serve expired 127.0.0.1
serve trusted 127.0.0.2
run clock-suspect PC-CLOCK

# The canary resolves only from the moment the lookups through nslookup
# start: the first system lookup fails, the second succeeds.
if wanted system-lookup-unstable; then
healthy_tools
echo 3000 >"$tools/nslookup.wait"
printf '127.0.0.1 localhost\n' >"$work/hosts"
( for _ in $(seq 600); do
    if pgrep -f 'nslookup' >/dev/null; then
      printf '192.0.2.10 canary.example.test\n' >>"$work/hosts"
      exit 0
    fi
    sleep 0.05
  done ) &
watcher_pid=$!
run system-lookup-unstable PC-UNSTABLE
cleanup_watcher
printf '127.0.0.1 localhost\n192.0.2.10 canary.example.test\n' >"$work/hosts"
fi

# The system resolver asks a DNS server on loopback that never answers, and
# the canary is not in the hosts file: both system lookups of the canary
# outlast the run's time limit, and the run ends without them.
if wanted run-incomplete; then
healthy_tools
printf '127.0.0.1 localhost\n' >"$work/hosts"
printf 'hosts: files dns\n' >"$work/nsswitch.conf"
printf 'nameserver 127.0.0.53\noptions timeout:30 attempts:5\n' >"$work/resolv.conf"
python3 -c '
import socket, time
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.53", 53))
tcp = socket.socket()
tcp.bind(("127.0.0.53", 53))
tcp.listen()
time.sleep(3600)' &
server_pids+=($!)
run run-incomplete PC-INCOMPLETE
stop_server
printf '127.0.0.1 localhost\n192.0.2.10 canary.example.test\n' >"$work/hosts"
printf 'hosts: files\n' >"$work/nsswitch.conf"
printf 'nameserver 192.168.178.1\n' >"$work/resolv.conf"
fi

# A German desktop: a DNS proxy on 127.0.0.1:53 and the agent stopped (its
# files in place but upgrade.log, the TLS servers answering).
german_tools
mkdir -p "$agent"
crlf '{"listen": "127.0.0.1:53", "upstream": ["127.0.0.2"]}' >"$agent/settings.json"
crlf '{"policy": "default"}' >"$agent/policy.json"
cp "$work/trusted-ca.pem" "$agent/VelkaroRootCertificate.crt"
cp "$windows/fakebin/ping.exe" "$agent/quellbox.exe"
crlf "2026-12-01 08:00:00 Dienst gestartet" >"$agent/service.log"
stop_server
serve trusted 127.0.0.1
serve trusted 127.0.0.2
run port53-taken-german vujh

# Another collector version: the agent-lookup report as version 1.04 wrote
# it (no collector_version), whole and cut inside `network`.
sed -e '1s/"1\.05"/"1.04"/' -e '/^    collector_version: /d' "$dest/agent-lookup-failed.yaml" \
  >"$dest/version-1.04.yaml"
awk '/^    loopback53_listeners:/ { exit } { print }' "$dest/version-1.04.yaml" \
  >"$dest/version-1.04-cut.yaml"
echo "$dest/version-1.04.yaml $dest/version-1.04-cut.yaml"
