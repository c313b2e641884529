#!/bin/sh
# Builds the C host, the C++ host and the host of the C++ header through pkg-config against the
# tree installed at PREFIX with its libraries in PREFIX/LIBDIR, and runs them.
# Usage: build.sh PREFIX LIBDIR OUT
set -eu
prefix=$1
libdir=$prefix/$2
out=$3
hosts=$(dirname "$0")/..
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs postbox)
# The loader does not look in PREFIX/LIBDIR: the hosts carry it as their run path.
cc -o "$out/c_host" "$hosts/host.c" $flags -Wl,-rpath,"$libdir"
c++ -o "$out/cxx_host" "$hosts/host.cc" $flags -Wl,-rpath,"$libdir"
c++ -std=c++17 -Wall -Wextra -Werror -o "$out/hpp_host" "$hosts/hpp_host.cc" $flags \
  -Wl,-rpath,"$libdir" -pthread
"$out/c_host"
"$out/cxx_host"
"$out/hpp_host"
