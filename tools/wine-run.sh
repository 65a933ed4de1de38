#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet, in the prefix named by
# WINEPREFIX (the test command sets it to a throwaway prefix in the build tree).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
