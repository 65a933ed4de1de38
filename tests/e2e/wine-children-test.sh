#!/usr/bin/env bash
# The programs a run starts, under wine, with a stand-in for every tool and
# for the agent first on WINEPATH (each adds the folder it was started in to
# a record beside it), run from a "Downloads" folder:
#  - every child starts in wine's System32, never in the working directory;
#  - an agent executable of the -agent-process name on the search path is
#    never run, and with none in -agent-dir the version is "unknown";
#  - the one in -agent-dir gives the version;
#  - an nslookup planted in the working directory is never run and changes
#    nothing: the lookup reads the answer of the one on the search path.
#   tests/e2e/wine-children-test.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/windows}")
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
tools/wine-prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools="$work/tools"
agent="$work/agent"
downloads="$work/Downloads"
mkdir -p "$tools" "$agent" "$downloads"
cp "$build/velkarodiag.exe" "$downloads/"
for t in ping nslookup ipconfig netstat tasklist reg netsh quellbox; do
  cp "$build/fakebin/ping.exe" "$tools/$t.exe"
done
: >"$tools/cwd.log"
printf '6.6.6\r\n' >"$tools/quellbox.out"
printf 'Server:  localhost\r\nAddress:  127.0.0.1\r\n\r\nName:    localhost\r\nAddress:  127.0.0.1\r\n' \
  >"$tools/nslookup.out"
cp "$build/fakebin/ping.exe" "$downloads/nslookup.exe"
: >"$downloads/cwd.log"
printf 'Server:  x\r\nAddress:  127.0.0.1\r\n\r\nName:    localhost\r\nAddress:  192.0.2.66\r\n' \
  >"$downloads/nslookup.out"
export WINEPATH="$(winepath -w "$tools" 2>/dev/null)"
agent_w=$(winepath -w "$agent" 2>/dev/null)

# run NAME: one run from the Downloads folder; the report is NAME.yaml there.
run() {
  (cd "$downloads" && "$OLDPWD/tools/wine-run.sh" velkarodiag.exe -out "$1.yaml" -overwrite \
    -internet-host 127.0.0.1 -canary localhost -api-hosts localhost \
    -resolver-targets 127.0.0.1=localhost -agent-process quellbox.exe -agent-dir "$agent_w") \
    >"$work/$1.log" 2>&1 || {
    cat "$work/$1.log" >&2
    echo "wine-children-test: the $1 run exited with an error" >&2
    exit 1
  }
}

# check NAME VERSION: the report's agent version, and where every child ran.
check() {
  /usr/bin/python3 - "$downloads/$1.yaml" "$2" "$tools/cwd.log" "$agent/cwd.log" \
    "$downloads/cwd.log" <<'PY'
import os, sys, yaml
report, version, tools_log, agent_log, planted_log = sys.argv[1:6]
with open(report, encoding="utf-8") as f:
    doc = yaml.safe_load(f)
fails = []
if doc["agent"]["version"] != version:
    fails.append("agent version %r, want %r" % (doc["agent"]["version"], version))
lookup = doc["dns"]["loopback_lookup"]
if not lookup.get("success") or lookup.get("ips") != ["127.0.0.1"]:
    fails.append("loopback lookup not the one on the search path: %r" % lookup)
lines = []
for log in (tools_log, agent_log):
    if os.path.exists(log):
        lines += [l.split("\t", 1) for l in open(log, encoding="utf-8", errors="replace").read().splitlines()]
names = [l[0] for l in lines]
if open(tools_log).read().count("quellbox\t"):
    fails.append("the agent executable on the search path ran")
if open(planted_log).read():
    fails.append("the nslookup in the working directory ran")
if version != "unknown" and "quellbox" not in names:
    fails.append("the agent executable in -agent-dir did not run")
for name in ("nslookup", "netstat", "tasklist", "reg", "netsh", "ipconfig", "ping"):
    if name not in names:
        fails.append("%s never ran" % name)
for l in lines:
    if len(l) != 2 or l[1].lower() != "c:\\windows\\system32":
        fails.append("a child started in %r" % (l,))
for f in fails:
    print("FAIL %s:" % os.path.basename(report), f, file=sys.stderr)
if fails:
    sys.exit(1)
print("ok: %s: version %r, %d children, each in C:\\windows\\system32; nothing run from the "
      "search path's agent or the working directory" % (os.path.basename(report), version, len(lines)))
PY
}

echo "== no agent in -agent-dir, one on the search path"
run no-agent
check no-agent unknown

echo "== the agent in -agent-dir"
cp "$build/fakebin/ping.exe" "$agent/quellbox.exe"
printf '4.5.6\r\n' >"$agent/quellbox.out"
: >"$agent/cwd.log"
: >"$tools/cwd.log"
run agent
check agent 4.5.6
