#!/usr/bin/env bash
# `velkarotriage summary` on a made-up fleet against the script a support
# team would write: COUNT reports (default 10,000) of 15-21 kB made from the
# collector-made reports in tests/testdata/reports/ (bench/fleet-reports.py:
# another host and timestamp each, some issues added, interceptors renamed;
# one host in five reported twice), then, in the same run and on the same
# files, the wall time of
#   velkarotriage summary DIR --format json > /dev/null
# (the fastest of three runs, its CPU time, the largest peak resident set of
# the three, /usr/bin/time) and of bench/pyyaml-count.py (one run),
# which loads each file with PyYAML's C loader (yaml.CSafeLoader) under
# /usr/bin/python3 and counts machines per issue code. Prints both times,
# their ratio and summary's peak memory, and whether both counted the same.
#
#   bench/fleet-summary.sh [-n COUNT] [VELKAROTRIAGE]
#
# VELKAROTRIAGE defaults to build/bench/velkarotriage, the Release build of
# the bench preset (cmake --preset bench && cmake --build build/bench
# --target velkarotriage); a sanitized debug build measures the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

count=10000
while getopts "n:" opt; do
  case $opt in
    n) count=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(realpath "${1:-build/bench/velkarotriage}")
[ -x "$bin" ] || { echo "fleet-summary: no velkarotriage at $bin (build the bench preset)" >&2; exit 2; }
/usr/bin/python3 -c 'import sys, yaml; sys.exit(0 if yaml.__with_libyaml__ else 1)' ||
  { echo "fleet-summary: /usr/bin/python3 has no PyYAML with libyaml (python3-yaml)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fleet="$work/fleet"
/usr/bin/python3 bench/fleet-reports.py tests/testdata/reports "$fleet" "$count"
echo "fleet: $(find "$fleet" -name '*.yaml' | wc -l) reports, $(du -sm "$fleet" | cut -f1) MB, in $fleet"
cat "$fleet"/*/*.yaml >/dev/null  # both read from the page cache

# The JSON once untimed, for the comparison below.
"$bin" summary "$fleet" --format json >"$work/summary.json"

# summary: the fastest of three runs (other work on the machine only slows a
# run down); its peak memory the largest of the three. The script: one run.
summary_s='' summary_kb=0 summary_cpu=''
for _ in 1 2 3; do
  /usr/bin/time -f '%e %M %U %S' -o "$work/summary.time" "$bin" summary "$fleet" --format json >/dev/null
  read -r s kb user sys <"$work/summary.time"
  if [ -z "$summary_s" ] || awk -v a="$s" -v b="$summary_s" 'BEGIN { exit !(a < b) }'; then
    summary_s=$s
    summary_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  fi
  [ "$kb" -gt "$summary_kb" ] && summary_kb=$kb
done
/usr/bin/time -f '%e %M %U %S' -o "$work/python.time" /usr/bin/python3 bench/pyyaml-count.py "$fleet" >"$work/python.json"
read -r python_s python_kb user sys <"$work/python.time"
python_cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')

same=$(/usr/bin/python3 - "$work/summary.json" "$work/python.json" <<'EOF'
import json, sys
summary = json.load(open(sys.argv[1]))
python = json.load(open(sys.argv[2]))
# The summary's table counts findings, judged from each record; the script
# counts the summary's issue lines, which the machine rows list by code.
counts = {}
for m in summary["machines"]:
    for code in m["issues"]:
        counts[code] = counts.get(code, 0) + 1
print("yes" if counts == python else "NO")
EOF
)

echo "load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; other work slows both"
echo "velkarotriage summary: ${summary_s} s (CPU ${summary_cpu} s on $(nproc) cores), peak ${summary_kb} kB ($((summary_kb / 1024)) MB)"
echo "PyYAML CSafeLoader:    ${python_s} s (CPU ${python_cpu} s), peak ${python_kb} kB"
awk -v p="$python_s" -v s="$summary_s" 'BEGIN {
  if (s > 0) printf "ratio:                 %.1fx faster\n", p / s
  else print "ratio:                 summary under the timer resolution" }'
echo "machines per issue code (of the summary lines) the same: $same"
[ "$same" = yes ]
