#!/usr/bin/env bash
# A double-click, as far as wine in a terminal (tmux) can show one. Three runs
# from a "Downloads folder", against loopback targets with the fake tools first
# on WINEPATH, none with -monitor:
#  - velkarodiag.exe started alone on its console: prints the progress, the
#    closing line, the verdict (the report's status and issues) and the
#    report's full path, and waits; O and Enter start Explorer (a stand-in
#    that records its command line) with the report selected and the prompt
#    comes again; Enter ends it with exit code 0.
#  - `cmd /c velkarodiag.exe` in the same kind of terminal: prints nothing and
#    ends without a key (the console is shared with cmd).
#  - velkarodiag.exe with standard input from /dev/null: prints nothing and
#    ends without a key.
#  - velkarodiag.exe started alone on its console by a launcher that asks for
#    a hidden window (CreateProcess with STARTF_USESHOWWINDOW and SW_HIDE, as
#    a script host or a management tool does): prints nothing and ends
#    without a key; the same launcher asking for nothing: the run is shown
#    and waits, and Enter ends it.
# Every wait is bounded; a run still going at the end is killed.
#   tests/e2e/wine-console-test.sh [WINDOWS_BUILD]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/windows}")
command -v tmux >/dev/null || { echo "wine-console-test: tmux is not installed" >&2; exit 1; }

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
tools/wine-prefix.sh "$WINEPREFIX"

work=$(mktemp -d)
sock="$work/tmux.sock"
cleanup() {
  local pid
  for pid in $(tmux -S "$sock" list-panes -a -F '#{pane_pid}' 2>/dev/null); do
    pkill -TERM -g "$pid" 2>/dev/null || true
  done
  tmux -S "$sock" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

downloads="$work/Downloads folder"
tools="$work/tools"
mkdir -p "$downloads" "$tools"
cp "$build/velkarodiag.exe" "$downloads/"
cp "$build/fakebin/ping.exe" "$build/fakebin/nslookup.exe" "$tools/"
x86_64-w64-mingw32-gcc-posix -O1 -o "$tools/explorer.exe" tests/console/explorer_stand_in.c
x86_64-w64-mingw32-gcc-posix -O1 -o "$downloads/start_hidden.exe" tests/console/start_hidden.c
tools_w=$(winepath -w "$tools" 2>/dev/null)
report_w=$(winepath -w "$downloads/results.yaml" 2>/dev/null)

loopback="-internet-host 127.0.0.1 -canary localhost -api-hosts localhost"
loopback+=" -resolver-targets 127.0.0.1=localhost -agent-process quellbox-test-absent.exe"

# start NAME COMMAND: runs COMMAND in the Downloads folder in a new terminal of
# its own, between the lines BEGIN and END, and leaves its exit code in NAME.rc.
start() {
  local name=$1
  shift
  cat >"$work/$name.sh" <<EOF
cd "$downloads"
export WINEPREFIX="$WINEPREFIX" WINEPATH="$tools_w" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
rm -f results*.yaml
echo BEGIN
timeout --foreground 240 $*
rc=\$?
echo "END \$rc"
echo \$rc >"$work/$name.rc"
sleep 600
EOF
  tmux -S "$sock" new-session -d -s "$name" -x 250 -y 100 "bash '$work/$name.sh'"
}

# The terminal's text without wine's own messages (a wineserver that starts
# prints some on the terminal, whichever program started it).
pane() {
  tmux -S "$sock" capture-pane -p -J -S -300 -t "$1" | sed 's/[[:space:]]*$//' |
    sed -E '/^[0-9a-f]{4}:(err|fixme|warn):/d; /wine32|^multiarch needs|^execute "dpkg|^apt-get install/d'
}

# wait_for SECONDS TEST...: polls until TEST succeeds; false after SECONDS.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}
prompts() { [ "$(pane "$1" | grep -cxF "$2")" -ge "$3" ]; }
ended() { [ -f "$work/$1.rc" ]; }

fail=0
failed() {
  echo "FAIL $1" >&2
  echo "--- terminal:" >&2
  pane "$2" >&2 || true
  fail=1
}

prompt="Press Enter to close this window, or O and Enter to open the folder."

echo "== started alone on its console"
start alone wine velkarodiag.exe -out results.yaml $loopback
if ! wait_for 240 prompts alone "$prompt" 1; then
  failed "no prompt within 240 s" alone
else
  sleep 2
  ended alone && failed "it ended without waiting for a key" alone
  pane alone >"$work/alone.before"
  tmux -S "$sock" send-keys -t alone o Enter
  if ! wait_for 60 test -f "$tools/explorer.cmdline"; then
    failed "O and Enter did not start Explorer" alone
  else
    cmdline=$(iconv -f UTF-16LE -t UTF-8 "$tools/explorer.cmdline")
    case "$cmdline" in
      *" /select, \"$report_w\"") echo "ok: Explorer was started with: $cmdline" ;;
      *) failed "Explorer's command line: $cmdline" alone ;;
    esac
  fi
  wait_for 60 prompts alone "$prompt" 2 || failed "no prompt again after O" alone
  tmux -S "$sock" send-keys -t alone Enter
  if ! wait_for 60 ended alone; then
    failed "Enter did not end it" alone
  elif [ "$(cat "$work/alone.rc")" != 0 ]; then
    failed "exit code $(cat "$work/alone.rc")" alone
  fi
  /usr/bin/python3 - "$work/alone.before" "$downloads/results.yaml" "$report_w" <<'PY' || fail=1
import sys, yaml
shown, report, full = sys.argv[1:4]
lines = open(shown, encoding="utf-8", errors="replace").read().split("\n")
lines = lines[lines.index("BEGIN") + 1:]
with open(report, encoding="utf-8") as f:
    summary = yaml.safe_load(f)["summary"]
issues = ["- " + i for i in summary.get("issues") or []]
expected = [
    "Collecting network configuration (ipconfig)...",
    "Reading registry DNS settings...",
]
stages_end = lines.index("Writing results to YAML...")
want = (["Diagnostics written to results.yaml", "", "Status: " + summary["status"]] + issues +
        ["", "Report: " + full, "Send this file to the Velkaro Support Team.", "",
         "Press Enter to close this window, or O and Enter to open the folder."])
got = lines[stages_end + 1:stages_end + 1 + len(want)]
fails = []
if lines[:2] != expected:
    fails.append("the progress lines do not come first: %r" % lines[:2])
if got != want:
    fails.append("after the progress lines:\n  got  %r\n  want %r" % (got, want))
for f in fails:
    print("FAIL alone:", f, file=sys.stderr)
if fails:
    sys.exit(1)
print("ok: progress, verdict (%s, %d issues), %s, prompt" % (summary["status"], len(issues), full))
PY
fi

# silent NAME: the run printed nothing and ended by itself with exit code 0.
silent() {
  if ! wait_for 240 ended "$1"; then
    failed "$1: still running after 240 s (waiting for a key?)" "$1"
    return
  fi
  local shown
  shown=$(pane "$1" | sed '/^$/d')
  if [ "$shown" != "$(printf 'BEGIN\nEND 0')" ]; then
    failed "$1: printed something or failed" "$1"
  elif [ ! -s "$downloads/results.yaml" ]; then
    failed "$1: no report" "$1"
  else
    echo "ok: $1 printed nothing, did not wait, exit 0"
  fi
}

echo "== cmd /c velkarodiag.exe"
start cmd wine cmd /c velkarodiag.exe -out results.yaml $loopback
silent cmd

echo "== standard input from /dev/null"
start devnull wine velkarodiag.exe -out results.yaml $loopback "</dev/null"
silent devnull

echo "== started alone on its console, with a hidden window"
start hidden wine start_hidden.exe hidden velkarodiag.exe -out results.yaml $loopback
silent hidden

echo "== started alone on its console by the same launcher, window not hidden"
start shown wine start_hidden.exe shown velkarodiag.exe -out results.yaml $loopback
if ! wait_for 240 prompts shown "$prompt" 1; then
  failed "shown: no prompt within 240 s" shown
else
  sleep 2
  if ended shown; then
    failed "shown: it ended without waiting for a key" shown
  else
    tmux -S "$sock" send-keys -t shown Enter
    if ! wait_for 60 ended shown; then
      failed "shown: Enter did not end it" shown
    elif [ "$(cat "$work/shown.rc")" != 0 ]; then
      failed "shown: exit code $(cat "$work/shown.rc")" shown
    else
      echo "ok: shown waited for Enter, exit 0"
    fi
  fi
fi

exit $fail
