#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, ASan + UBSan, build/fuzz) and runs
# each one on its seed corpus (tests/fuzz/corpus/NAME) for a fixed time.
#   scripts/fuzz-test.sh [NAME...]          every target (or the ones named)
#   FUZZ_SECONDS=600 scripts/fuzz-test.sh   a longer campaign, per target
# New inputs found on the way go to a throwaway folder; a failing input is
# kept as build/fuzz/findings/NAME-crash-..., and the script fails. Add such
# an input to the target's seed folder once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-12}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DVELKARO_BUILD_TESTS=OFF -DVELKARO_BUILD_FUZZERS=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

if command -v llvm-symbolizer-14 >/dev/null; then
  export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-14)}
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t"
  echo "== $t: ${seconds}s on tests/fuzz/corpus/$t"
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "$scratch/$t" "tests/fuzz/corpus/$t" 2>"$scratch/$t.log" || {
    tail -n 60 "$scratch/$t.log" >&2
    echo "fuzz target $t failed; its input is in $build/findings/" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$scratch/$t.log" | tail -n 2
done
