#!/bin/sh
# Builds the Python package as a wheel that carries the library, tagged for this platform (a wheel
# with a native library inside is not "any"), with no package index:
#   build-wheel.sh PYTHON LIBRARY OUTPUT_DIRECTORY
# LIBRARY is the built libpostbox.so.1; the wheel goes into OUTPUT_DIRECTORY.
set -eu
python=$1
library=$2
output=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/postbox" "$here/pyproject.toml" "$here/README.md" "$work/"
cp "$library" "$work/postbox/libpostbox.so.1"
strip --strip-debug "$work/postbox/libpostbox.so.1"  # the debugging information is most of it
platform=$("$python" -c 'import sysconfig; print(sysconfig.get_platform().replace("-", "_").replace(".", "_"))')
mkdir -p "$output"
"$python" -m pip wheel --quiet --no-build-isolation --no-index --no-deps -w "$output" \
  --config-settings=--build-option=--plat-name="$platform" "$work"
ls "$output"/postbox-*-"$platform".whl
