#!/bin/sh
# Runs a Windows program under a quiet Wine with a throw-away prefix. Wine's server and its
# background programs are started first on their own, detached from our output: otherwise they
# inherit the caller's pipe and CTest waits for them after every test.
: "${WINEPREFIX:=${TMPDIR:-/tmp}/postbox-wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wineserver -p 300 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
exec wine "$@"
