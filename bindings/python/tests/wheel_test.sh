#!/bin/sh
# The wheel as a user installs it: built by the python-wheel script from this build's library,
# installed into a fresh virtual environment with nothing else, and used from another folder with
# no hint where the library is.
#   wheel_test.sh PYTHON LIBRARY
set -eu
python=$1
library=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
wheel=$("$(dirname "$0")/../build-wheel.sh" "$python" "$library" "$work/dist")
case $wheel in
  *-none-any.whl) echo "$wheel carries a native library but claims any platform"; exit 1 ;;
esac
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install --quiet --no-index "$wheel"
cd "$work"
env -u POSTBOX_LIBRARY "$work/venv/bin/python" -c '
import os, postbox
assert postbox.post("wheel", 1) and postbox.take("wheel") == (1, 0, 0)
found = postbox._find_library(None)
assert found.startswith(os.path.dirname(postbox.__file__)), found
print("the wheel carries its library:", found)'
