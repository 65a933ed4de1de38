#!/usr/bin/env bash
# Makes tests/testdata/fleet/, the folder of reports `velkarotriage summary`
# and `export` are tested on: the collector-made reports of
# tests/testdata/reports (tools/make-triage-reports.sh), each copied as it
# is but for two lines, system.hostname and the top-level timestamp, so that
# they stand for several machines and several runs of one machine; plus a
# file that is no report (a zip archive named .yaml), a report cut off in the
# middle and a text file the search must pass over. Nothing else in a report
# changes, so every one still reads back as the collector wrote it.
# The expected outputs in tests/testdata/fleet/expected/ change with them
# (tests/testdata/fleet/README.md):
# VELKARO_UPDATE_EXPECTED=1 build/native/tests/triage_test --gtest_filter='TriageFleet*'
#   tools/make-fleet-reports.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src=tests/testdata/reports
out=${1:-tests/testdata/fleet}

# fleet_report SOURCE DEST HOSTNAME TIMESTAMP
fleet_report() {
  mkdir -p "$(dirname "$out/$2")"
  sed -e "3s/^timestamp: .*/timestamp: $4/" -e "s/^    hostname: .*/    hostname: $3/" \
    "$src/$1.yaml" >"$out/$2"
  # Only those two lines change: the reader must see the collector's report.
  local changed
  changed=$(diff "$src/$1.yaml" "$out/$2" | grep -c '^>' || true)
  if [ "$changed" -gt 2 ] || ! grep -qx "timestamp: $4" "$out/$2" ||
    ! grep -qx "    hostname: $3" "$out/$2"; then
    echo "make-fleet-reports: $2: hostname or timestamp line not where expected" >&2
    exit 1
  fi
}

rm -rf "$out"/hq "$out"/branch "$out"/incoming
# PC-0417 ran three times: its gateway down, then behind the inspecting proxy,
# then healthy; the last run counts.
fleet_report gateway-failed branch/pc-0417-1.yaml PC-0417 2026-12-14T08:02:11.1000000Z
fleet_report tls-inspection branch/pc-0417-2.yaml PC-0417 2026-12-15T09:40:00.2000000Z
fleet_report healthy branch/pc-0417-3.yaml PC-0417 2026-12-16T07:55:31.3000000Z
fleet_report gateway-failed branch/pc-0233.yml PC-0233 2026-12-16T07:12:45.0000000Z
fleet_report tls-inspection hq/desktop-win11-home.yaml DESKTOP-WIN11-HOME 2026-12-16T14:14:57.5296368Z
fleet_report tls-inspection hq/laptop-07.yaml LAPTOP-07 2026-12-16T10:21:03.0000000Z
fleet_report healthy hq/kiosk-3.YAML KIOSK-3 2026-12-16T06:30:00.0000000Z
fleet_report german hq/vujh.yaml vujh 2026-12-16T14:15:08.0062509Z
# A second report of KIOSK-3 with the very same timestamp: the file name that
# sorts first (kiosk-3-copy.yaml, '-' before '.') counts.
fleet_report gateway-failed hq/kiosk-3-copy.yaml KIOSK-3 2026-12-16T06:30:00.0000000Z

mkdir -p "$out/incoming"
cp "$src/bad/report.zip" "$out/incoming/upload.yaml"
head -c 9000 "$src/healthy.yaml" >"$out/incoming/truncated.yaml"
printf 'Reports of the branch office, collected on the share.\n' >"$out/incoming/notes.txt"
