#!/bin/sh
# Shows the timeout message box on a virtual display and checks that the poster is blocked while
# the box is up, that the box is captioned "msg_ failed", and that the poster returns false once
# OK is pressed. Usage: message_box_test.sh EMULATOR HOST_EXE
set -u
emulator=$1
host=$2
work=$(mktemp -d)
display=:$((90 + $$ % 100))

# A Wine of its own: a wineserver that other tests started has no display to show the box on.
export WINEPREFIX="$work/wineprefix"
host_pid=""

Xvfb "$display" -screen 0 800x600x24 </dev/null >"$work/xvfb.log" 2>&1 &
xvfb=$!
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  "$emulator" --kill-server 2>/dev/null
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY="$display"
sleep 1

"$emulator" "$host" >"$work/out.txt" 2>&1 &
host_pid=$!

window=""
for _ in $(seq 1 120); do
  window=$(xdotool search --name '^msg_ failed$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  sleep 0.5
done
if [ -z "$window" ]; then
  echo "no window captioned 'msg_ failed' appeared"; cat "$work/out.txt"; exit 1
fi
sleep 1
if grep -q returned "$work/out.txt"; then
  echo "msg_postDelivered returned while the box was still shown"; exit 1
fi
echo "box shown: window $window captioned '$(xdotool getwindowname "$window")'"

xdotool windowactivate --sync "$window" key --window "$window" Return 2>/dev/null ||
  xdotool key --window "$window" Return
for _ in $(seq 1 60); do
  grep -q returned "$work/out.txt" && break
  sleep 0.5
done
if ! grep -q "returned false" "$work/out.txt"; then
  echo "msg_postDelivered did not return false after OK"; cat "$work/out.txt"; exit 1
fi
wait "$host_pid"
echo "OK pressed: msg_postDelivered returned false"
