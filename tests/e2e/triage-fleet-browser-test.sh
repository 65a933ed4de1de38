#!/usr/bin/env bash
# velkarotriage's fleet output as a browser and a query engine take it:
#   - the page of `summary --format html` opened in headless Chromium
#     (tests/triage/browser/check-page.mjs): it asks for nothing but itself,
#     its counts are those of `summary --format json` and read "N error,
#     N warning, N ok", the issue table comes before the machine table, which
#     sorts by host name, by number of issues and by status (most severe
#     first) both ways, filters to a code's or a status's machines on a click
#     and back, and shows each machine's file; each machine's issues are one
#     click away;
#   - the JSON Lines of `export` loaded into DuckDB
#     (tests/triage/browser/check-export.mjs): machines per finding code with
#     its severity, each host counted by its latest report (the query
#     docs/velkarotriage.md shows), and per status, as the summary has them;
#   - `compare` of last week's export (tests/testdata/fleet) with this week's
#     (the same and the reports made here) against the same comparison in
#     DuckDB (tests/triage/browser/check-compare.mjs): per code the machines
#     fixed, newly failing and still failing, and those of one week only.
# The reports are tests/testdata/fleet plus two made here from a collector-made
# report: a machine with twelve issues and status error (10 sorts after 9 only
# as a number) and
# one whose host name and an issue text are markup that would run if the page
# did not escape it, and a later report of PC-0233 (one code fixed, one new).
# Then each check must fail once on output with a fault put
# in: a page asking for a file beside it, a summary with one count off.
# Needs scripts/install-triage-checks.sh and Debian's chromium.
#   tests/e2e/triage-fleet-browser-test.sh NATIVE_BUILD
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
bin=$(realpath "${1:?usage: $0 NATIVE_BUILD}/velkarotriage")
checks="$root/tests/triage/browser"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r tests/testdata/fleet "$work/fleet"
/usr/bin/python3 - tests/testdata/reports/tls-inspection.yaml "$work/fleet/extra" <<'EOF'
import os, sys
report = open(sys.argv[1], encoding="utf-8").read()
os.makedirs(sys.argv[2])

def write(name, hostname, issues, status="warning"):
    text = report.replace("\n    hostname: DESKTOP-WIN11-HOME\n", f"\n    hostname: {hostname}\n", 1)
    text = text.replace("\n    status: warning\n", f"\n    status: {status}\n", 1)
    text = text.replace("\n    issues:\n", "\n    issues:\n" + "".join(f"        - {i}\n" for i in issues), 1)
    assert text.count(hostname) == 1 and all(text.count(i) == 1 for i in issues), name
    with open(os.path.join(sys.argv[2], name), "w", encoding="utf-8") as f:
        f.write(text)

write("many-issues.yaml", "MANY-ISSUES",
      ["Gateway ping failed", "Internet ping failed"] +
      [f"'TLS to api{n}.localhost (127.0.0.{n}) failed: connect to 127.0.0.{n}:443: connection refused'"
       for n in range(2, 11)], status="error")
write("markup.yaml", "'<img src=x onerror=alert(1)>'", ["'<script>alert(2)</script>'"])
# A later report of a machine the fleet has: one code fixed, another new.
write("pc-0233-later.yaml", "pc-0233", [])
EOF

# Where a network namespace can be made (root), the browser and DuckDB run
# without any network but their own loopback; elsewhere the page check's
# switches keep Chromium's connections on loopback and its name lookups off.
isolate=()
if unshare -n true 2>/dev/null; then isolate=(unshare -n); fi

"$bin" summary "$work/fleet" --format html --out "$work/page.html"
"$bin" summary "$work/fleet" --format json >"$work/summary.json"
"$bin" export "$work/fleet" --out "$work/fleet.jsonl"
# Last week: the fleet without the reports made here.
"$bin" export tests/testdata/fleet --out "$work/last-week.jsonl" 2>/dev/null
"$bin" compare "$work/last-week.jsonl" "$work/fleet.jsonl" --format json >"$work/compare.json"

"${isolate[@]}" node "$checks/check-page.mjs" "$work/page.html" "$work/summary.json"
"${isolate[@]}" node "$checks/check-export.mjs" "$work/fleet.jsonl" "$work/summary.json" |
  tee "$work/export.log"

"${isolate[@]}" node "$checks/check-compare.mjs" "$work/last-week.jsonl" "$work/fleet.jsonl" \
  "$work/compare.json"

# The query checked is the one docs/velkarotriage.md shows (there on fleet.jsonl).
/usr/bin/python3 - "$work/export.log" "$work/fleet.jsonl" docs/velkarotriage.md <<'EOF'
import sys
log, path, readme = sys.argv[1:]
lines = open(log, encoding="utf-8").read().splitlines()
start = lines.index("WITH latest AS (")
end = next(i for i in range(start, len(lines)) if lines[i].endswith(";"))
query = "\n".join("    " + l for l in lines[start:end + 1]).replace(f"'{path}'", "'fleet.jsonl'")
if query + "\n" not in open(readme, encoding="utf-8").read():
    sys.exit("triage-fleet-browser-test: docs/velkarotriage.md does not show the query checked:\n" + query)
EOF

# The checks see faults: a page that loads a file beside it, a count off by one.
# must_find FAULT TEXT CHECK ARGS...: the check fails, and says TEXT.
must_find() {
  local fault=$1 text=$2
  shift 2
  if "${isolate[@]}" node "$checks/$1" "${@:2}" >"$work/fault.log" 2>&1; then
    echo "triage-fleet-browser-test: $1 passed $fault" >&2
    exit 1
  fi
  grep -q "$text" "$work/fault.log"
}
sed 's|</body>|<img src="beside.png"></body>|' "$work/page.html" >"$work/fetching.html"
must_find "a page that loads beside.png" 'beside.png' \
  check-page.mjs "$work/fetching.html" "$work/summary.json"
/usr/bin/python3 - "$work/summary.json" "$work/off.json" <<'EOF'
import json, sys
s = json.load(open(sys.argv[1]))
s["issues"][-1]["machines"] += 1
json.dump(s, open(sys.argv[2], "w"))
EOF
must_find "a summary with a count off by one" 'machines per issue code' \
  check-export.mjs "$work/fleet.jsonl" "$work/off.json"
/usr/bin/python3 - "$work/compare.json" "$work/compare-off.json" <<'EOF'
import json, sys
c = json.load(open(sys.argv[1]))
row = next(r for r in c["codes"] if r["still_failing"])
row["fixed"].append(row["still_failing"].pop())
json.dump(c, open(sys.argv[2], "w"))
EOF
must_find "a machine moved from still failing to fixed" 'per code: fixed' \
  check-compare.mjs "$work/last-week.jsonl" "$work/fleet.jsonl" "$work/compare-off.json"
echo "triage-fleet-browser-test: page and export agree with the summary, compare with DuckDB; faults put in are found"
