#!/bin/sh
# Builds the C host and the C++ host as an MSVC host would be built, for ARCH (x86_64 or i686):
# clang for the MSVC target, lld-link against postbox.lib; then runs both under Wine beside the
# DLL. Usage: build.sh ARCH BUILD-DIRECTORY OUT   (the build directory holds postbox.lib and bin/)
set -eu
arch=$1
build=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
clang=$(command -v clang-14 || command -v clang)
lld_link=$(command -v lld-link-14 || command -v lld-link)
mkdir -p "$out"
cp "$build/bin/postbox.dll" "$out/"
for source in host.c host.cc; do
  "$clang" --target="$arch-pc-windows-msvc" -ffreestanding -fno-exceptions -O1 -Wall -Wextra \
    -Werror -I"$here/../../../include" -c "$here/$source" -o "$out/$source.obj"
  # No C runtime: the program starts in hostMain, whose return value is the exit code.
  "$lld_link" -nologo -entry:hostMain -subsystem:console -nodefaultlib "$out/$source.obj" \
    "$build/postbox.lib" -out:"$out/$source.exe"
  (cd "$out" && "$here/../../../cmake/wine-run.sh" "$source.exe")
  echo "$source: built for $arch-pc-windows-msvc, linked against postbox.lib, ran"
done
