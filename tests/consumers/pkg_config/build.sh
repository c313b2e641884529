#!/bin/sh
# Builds and runs the host through pkg-config against the tree installed at $1.
set -eu
prefix=$1
out=$2
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
c++ -o "$out/host" "$(dirname "$0")/../host.cc" $(pkg-config --cflags --libs postbox) \
  -Wl,-rpath,"$prefix/lib"
"$out/host"
