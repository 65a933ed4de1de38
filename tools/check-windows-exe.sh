#!/usr/bin/env bash
# Checks the shipped Windows executable: at most 2 MiB (stripped), imports
# directly only DLLs on Windows' KnownDLLs list (tools/known-dlls.txt: any
# other is looked for in the program's folder first, where a planted one would
# run; the C++ runtime, libgcc and winpthread are linked in statically), and
# carries the version resource and the manifest (tools/check-exe-resources.py).
set -euo pipefail
exe=$1
here=$(cd "$(dirname "$0")" && pwd)
bad=0

limit=$((2 * 1024 * 1024))
size=$(stat -c %s "$exe")
echo "$exe: $size bytes (limit $limit)"
if [ "$size" -gt "$limit" ]; then
  echo "larger than 2 MiB: $exe ($size bytes); is the release build stripped?" >&2
  bad=1
fi

dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "$exe imports: $(echo $dlls)"
known=$(grep -v '^#' "$here/known-dlls.txt")
for d in $dlls; do
  if ! grep -qxF "$d" <<<"$known"; then
    echo "imports $d, which is not a KnownDLL: Windows would look for it in the program's folder first; delay-load it (cmake/delay-load.cmake)" >&2
    bad=1
  fi
done

python3 "$here/check-exe-resources.py" "$exe" || bad=1
exit $bad
