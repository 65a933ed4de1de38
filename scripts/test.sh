#!/usr/bin/env bash
# Installs what is needed, builds the native (sanitized) and the Windows
# builds, and runs every test of both: the unit tests natively, velkarotriage's
# fleet page checked in headless Chromium and its export in DuckDB, the runner,
# pool and stage tests and velkarotriage's parallel reading of many reports
# under ThreadSanitizer, the same tests cross-built under
# wine, the wine-only runs (TLS, localized tools, smoke, the programs a run
# starts, planted DLLs, a double-click and a hidden start in a terminal,
# velkarotriage.exe on collector-made reports and
# on the fleet folder: show, diff, summary, export), a
# second build of the executable that must be byte-identical, a signed copy,
# and each fuzz target briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Each step's wall time is printed when the next one starts, and the total at
# the end, so a slow step shows in the log.
run_start=$(date +%s)
step_name=""
step_start=$run_start
step() {
  local now
  now=$(date +%s)
  if [ -n "$step_name" ]; then
    echo "== took $((now - step_start)) s: $step_name"
  fi
  step_name=$1
  step_start=$now
  [ -z "$step_name" ] || echo "== $step_name"
}
finish() {
  local rc=$?
  step ""
  echo "== total: $(($(date +%s) - run_start)) s (exit $rc)"
}
trap finish EXIT

step "install what is missing"
bash scripts/install-deps.sh
bash scripts/install-yaml-readers.sh
bash scripts/install-triage-checks.sh
jobs=$(nproc)

step "native build (clang-14, ASan + UBSan) and its tests"
cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs" --timeout 600

step "velkarotriage's fleet page in headless Chromium, its export in DuckDB"
tests/e2e/triage-fleet-browser-test.sh build/native

step "runner, pool, stage and report-reading tests under ThreadSanitizer (clang-14)"
cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(RunCommand|RunCommandPosix|TaskPool|RunStages|RunDiagnostics|ProgramRun|FleetSearch|TriageFleet)\.'

step "Windows build (mingw-w64, static)"
# The throwaway wine prefix is made while the build runs.
export WINEPREFIX="$root/build/windows/wineprefix"
tools/wine-prefix.sh "$WINEPREFIX" >"$root/build/wine-prefix.log" 2>&1 &
prefix_made=$!
cmake --preset windows
cmake --build --preset windows -j "$jobs"
tools/check-windows-exe.sh build/windows/velkarodiag.exe

step "Windows tests under wine"
wait "$prefix_made" || { cat "$root/build/wine-prefix.log" >&2; exit 1; }
ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout 900

step "Schannel TLS probes under wine (native test servers)"
tests/e2e/wine-tls-test.sh build/native build/windows

step "whole run under wine against an inspecting proxy's certificate"
tests/e2e/wine-tls-run-test.sh build/windows

step "localized tool output under wine (code pages, adapter table, WinHTTP)"
tests/e2e/wine-localized-test.sh build/windows

step "smoke run under wine"
tests/e2e/wine-smoke-test.sh build/windows

step "the programs a run starts: in System32, the agent only from -agent-dir, nothing from the working directory"
tests/e2e/wine-children-test.sh build/windows

step "DLLs planted beside the executable and in the working directory never load"
tests/e2e/wine-planted-dll-test.sh build/windows

step "a double-click under wine in a terminal: shown and waiting; from cmd, /dev/null or hidden silent"
tests/e2e/wine-console-test.sh build/windows

step "velkarotriage.exe under wine on collector-made reports (show, diff, summary, export)"
tests/e2e/triage-wine-test.sh build/windows

step "the executable again from another folder: byte-identical"
tests/e2e/reproducible-exe-test.sh build/windows

step "Authenticode signing of a copy, verified and run under wine"
tests/e2e/sign-exe-test.sh build/windows

step "fuzz targets on their seeds (libFuzzer, ASan + UBSan)"
tests/fuzz/fuzz-test.sh
