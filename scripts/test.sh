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

bash scripts/install-deps.sh
bash scripts/install-yaml-readers.sh
bash scripts/install-triage-checks.sh
jobs=$(nproc)

echo "== native build (ASan + UBSan)"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKARO_SANITIZE=ON
cmake --build build/native -j "$jobs"
ctest --test-dir build/native --output-on-failure -j "$jobs" --timeout 600

echo "== velkarotriage's fleet page in headless Chromium, its export in DuckDB"
scripts/triage-fleet-browser-test.sh build/native

echo "== runner, pool, stage and report-reading tests under ThreadSanitizer (clang-14)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DVELKARO_TSAN=ON
cmake --build build/tsan -j "$jobs" --target util_test app_test triage_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 \
  -R '^(RunCommand|RunCommandPosix|TaskPool|RunStages|RunDiagnostics|ProgramRun|FleetSearch|TriageFleet)\.'

echo "== Windows build (mingw-w64, static)"
cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build/windows -j "$jobs"
scripts/check-windows-exe.sh build/windows/velkarodiag.exe

echo "== Windows tests under wine"
export WINEPREFIX="$root/build/windows/wineprefix"
scripts/wine-prefix.sh "$WINEPREFIX"
ctest --test-dir build/windows --output-on-failure --timeout 900

echo "== Schannel TLS probes under wine (native test servers)"
scripts/wine-tls-test.sh build/native build/windows

echo "== whole run under wine against an inspecting proxy's certificate"
scripts/wine-tls-run.sh build/windows

echo "== localized tool output under wine (code pages, adapter table, WinHTTP)"
scripts/wine-localized-test.sh build/windows

echo "== smoke run under wine"
scripts/smoke-wine.sh build/windows

echo "== the programs a run starts: in System32, the agent only from -agent-dir, nothing from the working directory"
scripts/wine-children-test.sh build/windows

echo "== DLLs planted beside the executable and in the working directory never load"
scripts/wine-planted-dll-test.sh build/windows

echo "== a double-click under wine in a terminal: shown and waiting; from cmd, /dev/null or hidden silent"
scripts/wine-console-test.sh build/windows

echo "== velkarotriage.exe under wine on collector-made reports (show, diff, summary, export)"
scripts/triage-wine-test.sh build/windows

echo "== the executable again from another folder: byte-identical"
scripts/reproducible-exe-test.sh build/windows

echo "== Authenticode signing of a copy, verified and run under wine"
scripts/sign-exe-test.sh build/windows

echo "== fuzz targets on their seeds (libFuzzer, ASan + UBSan)"
scripts/fuzz-test.sh
