#!/usr/bin/env bash
# Builds velkarodiag.exe a second time from a copy of the source tree in another
# folder, into another build folder, and checks that it is byte for byte the
# executable of the first build: no time stamps, no build paths in the file.
#   tests/e2e/reproducible-exe-test.sh [BUILD]   (default build/windows, already built)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-build/windows}")
first=$build/velkarodiag.exe
[ -f "$first" ] || { echo "build $first first" >&2; exit 1; }

# The second build takes the first one's configuration.
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
defs=(-DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)")
for v in VELKARO_DEFAULT_CANARY VELKARO_DEFAULT_API_HOSTS VELKARO_DEFAULT_RESOLVER_TARGETS; do
  defs+=(-D"$v=$(cache "$v")")
done

# Other source and build folders, of other lengths than the first build's.
again=$root/build/reproducible-check
rm -rf "$again"
src=$again/a-second-copy-of-the-sources
mkdir -p "$src"
tar -C "$root" --exclude=./build --exclude=./out --exclude=./.git -cf - . | tar -C "$src" -xf -
cmake -S "$src" -B "$again/b" --preset windows -DVELKARO_BUILD_TESTS=OFF "${defs[@]}" \
  >"$again/configure.log" ||
  { cat "$again/configure.log" >&2; exit 1; }
cmake --build "$again/b" -j "$(nproc)" --target velkarodiag >"$again/build.log" ||
  { tail -50 "$again/build.log" >&2; exit 1; }
second=$again/b/velkarodiag.exe

if cmp -s "$first" "$second"; then
  echo "reproducible: $first and $second are identical ($(sha256sum <"$first" | cut -d' ' -f1))"
  rm -rf "$again"
  exit 0
fi
echo "not reproducible: $first and $second differ" >&2
cmp -l "$first" "$second" | head -20 >&2 || true
for f in "$first" "$second"; do
  echo "== $f" >&2
  x86_64-w64-mingw32-objdump -h "$f" | grep -E '^ +[0-9]' >&2
  grep -ao "$root[^[:cntrl:]]*" "$f" | sort -u | head >&2 || true
done
exit 1
