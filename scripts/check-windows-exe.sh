#!/usr/bin/env bash
# Fails when the Windows executable imports a DLL that Windows does not ship
# (the C++ runtime, libgcc or winpthread must be linked in statically).
set -euo pipefail
exe=$1
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "$exe imports: $(echo $dlls)"
bad=0
for d in $dlls; do
  case "$d" in
    kernel32.dll|user32.dll|advapi32.dll|ws2_32.dll|secur32.dll|crypt32.dll|msvcrt.dll|\
    ucrtbase.dll|api-ms-win-*|shell32.dll|ole32.dll|iphlpapi.dll|bcrypt.dll|ntdll.dll|\
    sspicli.dll|dnsapi.dll|userenv.dll|shlwapi.dll|oleaut32.dll|rpcrt4.dll|winhttp.dll) ;;
    *) echo "not shipped with Windows: $d" >&2; bad=1 ;;
  esac
done
exit $bad
