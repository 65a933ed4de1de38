#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang-14, ASan + UBSan,
# build/fuzz) and runs each one on its seed corpus (tests/fuzz/corpus/NAME) for
# a fixed time, as many at once as there are processors (each is one process).
#   tests/fuzz/fuzz-test.sh [NAME...]          every target (or the ones named)
#   FUZZ_SECONDS=600 tests/fuzz/fuzz-test.sh   a longer campaign, per target
#   FUZZ_JOBS=1 tests/fuzz/fuzz-test.sh        one target at a time
# New inputs found on the way go to a throwaway folder; a failing input is
# kept as build/fuzz/findings/NAME-crash-..., and the script fails. Add such
# an input to the target's seed folder once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-12}
build=build/fuzz

jobs=${FUZZ_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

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

# One target's run; its log is printed only when it fails.
fuzz_one() {
  local t=$1
  mkdir -p "$scratch/$t"
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
    "$scratch/$t" "tests/fuzz/corpus/$t" 2>"$scratch/$t.log"
}

# Up to $jobs targets run at once; each one's result is printed as it ends,
# and the first failure stops the script once the running ones have ended.
declare -A running=()
failed=""
next_done() {
  local pid rc=0 t
  wait -n -p pid "${!running[@]}" || rc=$?
  t=${running[$pid]}
  unset "running[$pid]"
  if [ "$rc" -ne 0 ]; then
    tail -n 60 "$scratch/$t.log" >&2
    echo "fuzz target $t failed; its input is in $build/findings/" >&2
    failed=${failed:-$t}
    return
  fi
  echo "== $t: ${seconds}s on tests/fuzz/corpus/$t"
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$scratch/$t.log" | tail -n 2
}

for t in "${targets[@]}"; do
  [ -z "$failed" ] || break
  while [ "${#running[@]}" -ge "$jobs" ]; do next_done; done
  fuzz_one "$t" &
  running[$!]=$t
done
while [ "${#running[@]}" -gt 0 ]; do next_done; done
[ -z "$failed" ] || exit 1
