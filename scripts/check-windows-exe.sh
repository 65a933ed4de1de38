#!/usr/bin/env bash
# Checks the shipped Windows executable: at most 2 MiB (stripped), imports only
# DLLs that Windows ships (the C++ runtime, libgcc or winpthread must be linked
# in statically), and carries the version resource and the manifest
# (scripts/check_exe_resources.py).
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
for d in $dlls; do
  case "$d" in
    kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|secur32.dll|crypt32.dll|msvcrt.dll|\
    ucrtbase.dll|api-ms-win-*|shell32.dll|ole32.dll|iphlpapi.dll|bcrypt.dll|ntdll.dll|\
    sspicli.dll|dnsapi.dll|userenv.dll|shlwapi.dll|oleaut32.dll|rpcrt4.dll|winhttp.dll) ;;
    *) echo "not shipped with Windows: $d" >&2; bad=1 ;;
  esac
done

python3 "$here/check_exe_resources.py" "$exe" || bad=1
exit $bad
