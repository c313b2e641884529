#!/bin/bash
# Runs a Windows program under a quiet Wine with a throw-away prefix. Wine's server and its
# background programs outlive the program; they are started first, on their own, with none of
# our descriptors: otherwise they keep the caller's pipes open and CTest or Ninja waits for them.
# Usage: wine-run.sh PROGRAM [ARGS...], or wine-run.sh --kill-server to stop the prefix's server.
: "${WINEPREFIX:=${TMPDIR:-/tmp}/postbox-wineprefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

# Debian's `wine` package puts `wine` and `wineserver` on the PATH; `wine64` alone installs only
# the loader and the server inside Wine's library folder.
wine_folder=/usr/lib/wine
if command -v wine > /dev/null; then
  wine=wine
elif [ -x "$wine_folder/wine64" ]; then
  wine="$wine_folder/wine64"
else
  echo "wine-run.sh: no Wine found; install Debian's wine and wine64 packages" >&2
  exit 127
fi
if command -v wineserver > /dev/null; then
  wineserver=wineserver
else
  wineserver="$wine_folder/wineserver"
fi

if [ "${1:-}" = "--kill-server" ]; then
  exec "$wineserver" -k
fi

detached() {
  (
    fd=3
    while [ "$fd" -lt 64 ]; do
      eval "exec $fd>&-"
      fd=$((fd + 1))
    done
    "$@"
  ) < /dev/null > /dev/null 2>&1
}

detached "$wineserver" -p 300
detached "$wine" cmd /c exit

# Under load Wine now and then fails to start a program at all ("ShellExecuteEx failed"); that is
# tried once more. The program's own failures are not.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2; do
  "$wine" "$@" 2> "$errors"
  status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || ! grep -q "ShellExecuteEx failed" "$errors"; then break; fi
  echo "wine-run.sh: Wine did not start $1 (attempt $attempt)" >&2
done
exit "$status"
