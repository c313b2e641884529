#!/bin/sh
# Shows the timeout message box on a virtual display and checks that the poster is blocked while
# the box is up, that the box is captioned "msg_ failed", and that the poster returns false once
# OK is pressed. Usage: message_box_test.sh EMULATOR HOST_EXE
#
# Each stage has a bound of its own and says what it saw when it fails: the display, Wine's first
# start in a new prefix (which on a fresh machine can take far longer than the rest), the host's
# start, the box.
set -u
emulator=$1
host=$2
work=$(mktemp -d)

# A Wine of its own: a wineserver that other tests started has no display to show the box on.
export WINEPREFIX="$work/wineprefix"
host_pid=""
xvfb=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  "$emulator" --kill-server 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {  # fail MESSAGE: says what each stage left behind
  echo "$1"
  for log in xvfb.log boot.txt out.txt; do
    [ -s "$work/$log" ] && { echo "--- $log"; cat "$work/$log"; }
  done
  if [ -n "${DISPLAY:-}" ]; then
    echo "--- windows on $DISPLAY"
    for shown in $(xdotool search --onlyvisible --name . 2>/dev/null); do
      xdotool getwindowname "$shown" 2>/dev/null
    done
  fi
  exit 1
}

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds, false when time runs out
  tries=$(($1 * 2))
  shift
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.5
    tries=$((tries - 1))
  done
  return 1
}

# Xvfb picks a free display itself and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 800x600x24 </dev/null >"$work/xvfb.log" 2>&1 3>"$work/display" &
xvfb=$!
wait_for 30 test -s "$work/display" || fail "the virtual display did not start"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

timeout 300 "$emulator" cmd /c exit >"$work/boot.txt" 2>&1
booted=$?
[ "$booted" -eq 0 ] || fail "Wine did not start in a new prefix (status $booted; 124: not within 300 s)"

"$emulator" "$host" >"$work/out.txt" 2>&1 &
host_pid=$!
started_or_ended() { grep -q waiting "$work/out.txt" || ! kill -0 "$host_pid" 2>/dev/null; }
wait_for 60 started_or_ended
grep -q waiting "$work/out.txt" || fail "the host did not start waiting"

find_box() { window=$(xdotool search --name '^msg_ failed$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
window=""
wait_for 60 find_box || fail "no window captioned 'msg_ failed' appeared"
sleep 1
if grep -q returned "$work/out.txt"; then
  echo "msg_postDelivered returned while the box was still shown"; exit 1
fi
echo "box shown: window $window captioned '$(xdotool getwindowname "$window")'"

xdotool windowactivate --sync "$window" key --window "$window" Return 2>/dev/null ||
  xdotool key --window "$window" Return
wait_for 30 grep -q returned "$work/out.txt"
if ! grep -q "returned false" "$work/out.txt"; then
  fail "msg_postDelivered did not return false after OK"
fi
wait "$host_pid"
host_pid=""
echo "OK pressed: msg_postDelivered returned false"
