#!/usr/bin/env bash
# Wall-clock time of whole runs of velkarodiag, in two scenarios:
#
#   broken network  stand-in tools that wait as the real ones do when packets
#                   are dropped (ping about 12 s, nslookup about 10 s), a DNS
#                   server on 127.0.0.1 that takes every query and answers
#                   none (so each system lookup gives up after the resolver's
#                   own 2 x 5 s), and two TLS peers on 127.0.0.2 and 127.0.0.3
#                   that accept and never answer. Three API host names, two
#                   resolver targets. The longest chain of waits that must
#                   stay in order is the two system lookups of the canary: 20 s.
#   healthy         the same stand-ins answering at once, loopback targets.
#
# Everything runs in a private mount and network namespace: resolv.conf, hosts
# and nsswitch.conf are bound over for it only, and the namespace has nothing
# but its own loopback interface, so no packet can leave the machine.
#
#   bench/broken-network.sh [-n HEALTHY_RUNS] [-s] [-v] BINARY...
#
# Each BINARY is timed in both scenarios (-s: the healthy one only; -v: the
# broken-network run in monitor mode, each progress line shown with the
# seconds since the start). A BINARY
# ending in .exe runs under wine, in the prefix beside it (BUILD/wineprefix,
# made by tools/wine-prefix.sh) unless WINEPREFIX names one, with stand-ins
# made from BUILD/fakebin/ping.exe first on its search path. Needs root (or
# unprivileged namespaces), unshare, ip and /usr/bin/python3.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELKARO_BENCH_INSIDE:-}" ]; then
  export VELKARO_BENCH_INSIDE=1
  exec unshare --mount --net -- "$0" "$@"
fi

healthy_runs=10
skip_broken=
show_lines=
while getopts "n:sv" opt; do
  case $opt in
    n) healthy_runs=$OPTARG ;;
    s) skip_broken=1 ;;
    v) show_lines=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-n HEALTHY_RUNS] [-s] BINARY..." >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mount --make-rprivate /
ip link set lo up
printf 'nameserver 127.0.0.1\n' >"$work/resolv.conf"
printf 'hosts: files dns\n' >"$work/nsswitch.conf"
printf '127.0.0.1 localhost\n::1 localhost\n' >"$work/hosts"
mount --bind "$work/resolv.conf" /etc/resolv.conf
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
mount --bind "$work/hosts" /etc/hosts

# The silent peers: a DNS server that reads every query and never answers,
# and TLS peers that accept connections and never say a word.
cat >"$work/silent.py" <<'PY'
import selectors, socket, sys
sel = selectors.DefaultSelector()
listeners = set()
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
sel.register(udp, selectors.EVENT_READ)
for addr in sys.argv[1:]:
    host, port = addr.rsplit(":", 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, int(port)))
    s.listen(64)
    listeners.add(s)
    sel.register(s, selectors.EVENT_READ)
print("ready", flush=True)
while True:
    for key, _ in sel.select():
        sock = key.fileobj
        if sock is udp:
            sock.recvfrom(4096)  # and never answer
        elif sock in listeners:
            conn, _ = sock.accept()  # and never answer
            sel.register(conn, selectors.EVENT_READ)
        elif not sock.recv(4096):
            sel.unregister(sock)
            sock.close()
PY
/usr/bin/python3 "$work/silent.py" 127.0.0.1:53 127.0.0.2:443 127.0.0.3:443 >"$work/silent.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do grep -q ready "$work/silent.log" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/silent.log" || { cat "$work/silent.log" >&2; exit 1; }

# Stand-in tools; nothing else is on PATH, so nothing real is ever run (the
# gateway that ipconfig names is only ever "pinged" by the stand-in).
make_tools() {  # DIR PING_WAIT NSLOOKUP_WAIT
  local dir=$1 pingWait=$2 nsWait=$3
  mkdir -p "$dir"
  cat >"$dir/ipconfig" <<'EOF'
#!/bin/sh
printf '\r\nWindows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n\r\n'
printf '   IPv4 Address. . . . . . . . . . . : 127.0.0.2(Preferred) \r\n'
printf '   Default Gateway . . . . . . . . . : 203.0.113.1\r\n'
printf '   DNS Servers . . . . . . . . . . . : 127.0.0.1\r\n'
EOF
  if [ "$pingWait" = 0 ]; then
    printf '#!/bin/sh\nprintf "Reply from %%s: bytes=32 time<1ms TTL=128\\r\\n" "$3"\n' >"$dir/ping"
    printf '#!/bin/sh\nprintf "Server:  localhost\\r\\nAddress:  %%s\\r\\n\\r\\nName:    %%s\\r\\nAddress:  127.0.0.1\\r\\n" "$2" "$1"\n' >"$dir/nslookup"
  else
    printf '#!/bin/sh\n/bin/sleep %s\nprintf "Request timed out.\\r\\n"\nexit 1\n' "$pingWait" >"$dir/ping"
    printf '#!/bin/sh\n/bin/sleep %s\nprintf "*** Request to %%s timed-out\\r\\n" "$2" >&2\nexit 1\n' "$nsWait" >"$dir/nslookup"
  fi
  for t in reg netsh netstat tasklist; do printf '#!/bin/sh\nexit 0\n' >"$dir/$t"; done
  chmod +x "$dir"/*
}
make_tools "$work/slow" 12 10
make_tools "$work/fast" 0 0

# The same stand-ins as Windows programs: copies of the fake tool, which
# prints NAME.out, waits NAME.wait milliseconds and exits with NAME.rc.
make_windows_tools() {  # DIR FAKE_TOOL_EXE PING_WAIT NSLOOKUP_WAIT
  local dir=$1 fake=$2 pingWait=$3 nsWait=$4
  mkdir -p "$dir"
  for t in ipconfig ping nslookup; do cp "$fake" "$dir/$t.exe"; done
  printf '\r\nWindows IP Configuration\r\n\r\nEthernet adapter Ethernet:\r\n\r\n   IPv4 Address. . . . . . . . . . . : 127.0.0.2(Preferred) \r\n   Default Gateway . . . . . . . . . : 203.0.113.1\r\n   DNS Servers . . . . . . . . . . . : 127.0.0.1\r\n' >"$dir/ipconfig.out"
  if [ "$pingWait" = 0 ]; then
    printf 'Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n' >"$dir/ping.out"
    printf 'Server:  localhost\r\nAddress:  127.0.0.1\r\n\r\nName:    localhost\r\nAddress:  127.0.0.1\r\n' >"$dir/nslookup.out"
  else
    printf 'Request timed out.\r\n' >"$dir/ping.out"
    printf '*** Request to 127.0.0.1 timed-out\r\n' >"$dir/nslookup.out"
    echo 1 >"$dir/ping.rc"
    echo 1 >"$dir/nslookup.rc"
    echo "${pingWait}000" >"$dir/ping.wait"
    echo "${nsWait}000" >"$dir/nslookup.wait"
  fi
}

seconds_now() { date +%s.%N; }

# Monitor-mode lines, each with the seconds since the run started.
show_progress() {
  local line
  while IFS= read -r line; do
    awk -v s="$start" -v n="$(seconds_now)" -v l="$line" 'BEGIN { printf "  %6.1f s  %s\n", n - s, l }'
  done
}

run_once() {  # TOOLS BINARY ARGS...
  local tools=$1 bin=$2
  shift 2
  if [[ $bin == *.exe ]]; then
    WINEPATH="$(winepath -w "$tools-win" 2>/dev/null)" \
      "$here/../tools/wine-run.sh" "$bin" -overwrite \
      -out "$(winepath -w "$work/report.yaml" 2>/dev/null)" "$@" | show_progress
  else
    PATH="$tools" "$bin" -overwrite -out "$work/report.yaml" "$@" | show_progress
  fi
  # VELKARO_BENCH_KEEP=DIR keeps the last report of each scenario there.
  if [ -n "${VELKARO_BENCH_KEEP:-}" ]; then
    cp "$work/report.yaml" "$VELKARO_BENCH_KEEP/$(basename "$tools").yaml"
  fi
}

for bin in "$@"; do
  bin=$(realpath "$bin")
  echo "== $bin"
  if [[ $bin == *.exe ]]; then
    export WINEPREFIX=${WINEPREFIX:-$(dirname "$bin")/wineprefix}
    "$here/../tools/wine-prefix.sh" "$WINEPREFIX"
    rm -rf "$work/slow-win" "$work/fast-win"
    make_windows_tools "$work/slow-win" "$(dirname "$bin")/fakebin/ping.exe" 12 10
    make_windows_tools "$work/fast-win" "$(dirname "$bin")/fakebin/ping.exe" 0 0
    # The first start of a prefix is slow; it is not what is measured.
    run_once "$work/fast" "$bin" -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
      -resolver-targets 127.0.0.1=localhost
  fi
  if [ -z "$skip_broken" ]; then
    start=$(seconds_now)
    run_once "$work/slow" "$bin" ${show_lines:+-monitor} -internet-host 127.0.0.1 \
      -canary canary.broken.test -api-hosts api1.broken.test,api2.broken.test,api3.broken.test \
      -resolver-targets 127.0.0.2=dns1.broken.test,127.0.0.3=dns2.broken.test
    end=$(seconds_now)
    awk -v s="$start" -v e="$end" 'BEGIN { printf "broken network: %.1f s (limit 25.0 s = 1.25 x 20 s)\n", e - s }'
    grep -c "timed out\|no such host\|Temporary failure\|Try again" "$work/report.yaml" |
      sed 's/^/  failure lines in the report: /'
  fi
  total=0
  best=
  for _ in $(seq "$healthy_runs"); do
    start=$(seconds_now)
    run_once "$work/fast" "$bin" -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
      -resolver-targets 127.0.0.1=localhost
    end=$(seconds_now)
    t=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    total=$(awk -v a="$total" -v b="$t" 'BEGIN { printf "%.4f", a + b }')
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  awk -v t="$total" -v n="$healthy_runs" -v b="$best" \
    'BEGIN { printf "healthy: mean %.1f ms, best %.1f ms over %d runs\n", 1000 * t / n, 1000 * b, n }'
done
