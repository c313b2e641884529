#!/bin/bash
# Runs a Windows program under a quiet Wine with a throw-away prefix. Wine's server and its
# background programs outlive the program; they are started first, on their own, with none of
# our descriptors: otherwise they keep the caller's pipes open and CTest or Ninja waits for them.
: "${WINEPREFIX:=${TMPDIR:-/tmp}/postbox-wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

detached() {
  (
    fd=3
    while [ "$fd" -lt 64 ]; do
      eval "exec $fd>&-"
      fd=$((fd + 1))
    done
    "$@"
  ) </dev/null >/dev/null 2>&1
}

detached wineserver -p 300
detached wine cmd /c exit
exec wine "$@"
