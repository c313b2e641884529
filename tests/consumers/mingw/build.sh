#!/bin/sh
# Builds the C++ host for Windows against the tree that the mingw build installed at PREFIX, in the
# two ways a mingw host links, and runs both under Wine with the DLL beside them.
# Usage: build.sh PREFIX OUT [TRIPLET]   (TRIPLET: x86_64-w64-mingw32, the default, or i686-w64-mingw32)
set -eu
prefix=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
cxx=${3:-x86_64-w64-mingw32}-g++-posix
cp "$prefix/bin/postbox.dll" "$out/"
# The runtime libraries linked in, the DLL through its import library by the usual -l.
$cxx -o "$out/host_shared_runtime.exe" "$here/../host.cc" -I"$prefix/include" -L"$prefix/lib" \
  -lpostbox -static-libgcc -static-libstdc++
# Everything static: -l then looks for static archives only, so the import library is named.
$cxx -o "$out/host_static.exe" "$here/../host.cc" -I"$prefix/include" -L"$prefix/lib" \
  -static -l:libpostbox.dll.a
for host in host_shared_runtime host_static; do
  (cd "$out" && "$here/../../../cmake/wine-run.sh" "$host.exe")
done
