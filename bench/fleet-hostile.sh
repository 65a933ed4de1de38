#!/usr/bin/env bash
# `velkarotriage summary` on a made-up fleet of COUNT reports (default 10,000;
# bench/fleet-reports.py, as bench/fleet-summary.sh makes it), then on the same
# fleet with ten hostile files of just under SIZE MiB (default 64) beside it
# (bench/hostile-reports.py: at 64 MiB a 64 MiB host name, ~600,000 issuers,
# ~3 million ipconfig lines, a 64 MiB issue text, in turn): what anyone who may create
# files on the share can drop there. For each, the fastest of three runs of
#   velkarotriage summary DIR... --format json > /dev/null
# and the largest peak resident set of the three (/usr/bin/time). Prints both,
# the ratio of the times, and fails unless the hostile run peaks under 300 MB
# and takes at most twice the clean fleet's time. Each hostile file must be
# either a machine (its names kept short) or named among the files that could
# not be read: a roll-up refuses files over 16 MiB unread, so -s 16 measures
# the largest hostile files it reads.
#
#   bench/fleet-hostile.sh [-n COUNT] [-s SIZE] [VELKAROTRIAGE]
#
# VELKAROTRIAGE defaults to build/bench/velkarotriage (the Release build of the
# bench preset).
set -euo pipefail
cd "$(dirname "$0")/.."

count=10000 size=64
while getopts "n:s:" opt; do
  case $opt in
    n) count=$OPTARG ;;
    s) size=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(realpath "${1:-build/bench/velkarotriage}")
[ -x "$bin" ] || { echo "fleet-hostile: no velkarotriage at $bin (build the bench preset)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 bench/fleet-reports.py tests/testdata/reports "$work/fleet" "$count"
/usr/bin/python3 bench/hostile-reports.py tests/testdata/reports/tls-inspection.yaml "$work/hostile" 10 "$size"
echo "fleet: $(find "$work/fleet" -name '*.yaml' | wc -l) reports, $(du -sm "$work/fleet" | cut -f1) MB;" \
  "hostile: $(ls "$work/hostile" | wc -l) files, $(du -sm "$work/hostile" | cut -f1) MB"
cat "$work"/fleet/*/*.yaml "$work"/hostile/*.yaml >/dev/null  # from the page cache

# run NAME DIR...: the fastest of three runs and the largest peak.
run() {
  local name=$1 best='' peak=0 s kb
  shift
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$bin" summary "$@" --format json >"$work/$name.json"
    read -r s kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}
read -r clean_s clean_kb < <(run clean "$work/fleet")
read -r hostile_s hostile_kb < <(run hostile "$work/fleet" "$work/hostile")

echo "load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "clean fleet:          ${clean_s} s, peak $((clean_kb / 1024)) MB"
echo "with hostile files:   ${hostile_s} s, peak $((hostile_kb / 1024)) MB"
ratio=$(awk -v h="$hostile_s" -v c="$clean_s" 'BEGIN { printf "%.2f", (c > 0 ? h / c : 0) }')
echo "time ratio:           ${ratio}x"
/usr/bin/python3 - "$work/clean.json" "$work/hostile.json" <<'PY'
import json, sys
clean, hostile = (json.load(open(p)) for p in sys.argv[1:])
read = hostile["reports"] - clean["reports"]
refused = [u for u in hostile["unreadable"] if "/hostile/" in u["file"]]
assert read + len(refused) == 10, (read, refused)
assert len(hostile["machines"]) == len(clean["machines"]) + read
longest = max(len(m["name"]) for m in hostile["machines"])
reasons = sorted({u["error"].split(" (")[0] for u in refused})
print(f"hostile files: {read} read as machines, {len(refused)} refused ({'; '.join(reasons) or '-'}); "
      f"longest name kept: {longest} characters")
assert longest < 300
PY
ok=1
[ "$hostile_kb" -lt $((300 * 1024)) ] || { echo "fleet-hostile: peak over 300 MB" >&2; ok=0; }
awk -v r="$ratio" 'BEGIN { exit !(r <= 2) }' || { echo "fleet-hostile: more than twice the clean time" >&2; ok=0; }
[ "$ok" = 1 ]
