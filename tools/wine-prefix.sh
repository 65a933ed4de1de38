#!/usr/bin/env bash
# Creates a throwaway wine prefix, headless, at the given path (once).
set -euo pipefail
prefix=$(realpath -m "$1")
if [ -f "$prefix/system.reg" ]; then exit 0; fi
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >/dev/null 2>&1
wineserver -w
