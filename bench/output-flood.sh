#!/usr/bin/env bash
# Peak memory of whole runs in which every tool writes without end: ipconfig,
# reg, ping, nslookup, netstat, tasklist, netsh and the agent's program all
# repeat one piece of text until they are stopped. The runner keeps at most
# 64 MiB of each stream and 256 MiB of all children of a run together.
#
#   bench/output-flood.sh [-p PIECE] BINARY...
#
# PIECE is the text each tool repeats (default: a ping reply line ending in
# CR LF). The stand-ins are copies of BUILD/fakebin/ping (the fake tool, which
# repeats NAME.flood), alone on PATH, or first on WINEPATH for a BINARY ending
# in .exe, which runs under wine in the prefix beside it unless WINEPREFIX
# names one. Targets are loopback only. Prints the maximum resident set size
# that /usr/bin/time -v gives, and the size of the report.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
piece=$'Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n'
while getopts "p:" opt; do
  case $opt in
    p) piece=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: $0 [-p PIECE] BINARY..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(-internet-host 127.0.0.1 -canary localhost -api-hosts localhost
  -resolver-targets 127.0.0.1=localhost)

for bin in "$@"; do
  bin=$(realpath "$bin")
  build=$(dirname "$bin")
  tools="$work/tools"
  rm -rf "$tools" && mkdir -p "$tools"
  suffix=
  [[ $bin == *.exe ]] && suffix=.exe
  for t in ipconfig reg ping nslookup netstat tasklist netsh quellbox; do
    name=$t$suffix
    [ "$t" = quellbox ] && name=quellbox.exe
    cp "$build/fakebin/ping$suffix" "$tools/$name"
    printf '%s' "$piece" >"$tools/${name%.exe}.flood"
  done
  rm -f "$work/report.yaml"
  echo "== $bin"
  if [[ $bin == *.exe ]]; then
    export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
    "$here/../tools/wine-prefix.sh" "$WINEPREFIX"
    WINEPATH="$(winepath -w "$tools" 2>/dev/null)" /usr/bin/time -v -o "$work/time" \
      "$here/../tools/wine-run.sh" "$bin" -out "$(winepath -w "$work/report.yaml" 2>/dev/null)" \
      "${targets[@]}" || true
  else
    PATH="$tools" /usr/bin/time -v -o "$work/time" "$bin" -out "$work/report.yaml" \
      "${targets[@]}" || true
  fi
  grep -E "Maximum resident|Elapsed|Exit status" "$work/time" | sed 's/^\t*/  /'
  if [ -f "$work/report.yaml" ]; then
    echo "  report: $(stat -c %s "$work/report.yaml") bytes"
  else
    echo "  no report written"
  fi
done
