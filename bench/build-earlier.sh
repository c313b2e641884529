#!/usr/bin/env bash
# Builds the library as it was at an earlier commit, for the benchmarks' --loaded engine (or
# POSTBOX_BENCH_LOADED), and prints the path of the built library. The default commit, in
# bench/baseline-commit, is the last one whose operations scanned the slot table. EDIT, when
# given, is a command run in the commit's sources before the build (the measuring builds of
# lock-holds.sh and lock-stand-ins.sh).
#   bench/build-earlier.sh [COMMIT [DIRECTORY [EDIT...]]]
set -euo pipefail
commit=${1:-$(cat "$(dirname "$0")/baseline-commit")}
directory=${2:-${TMPDIR:-/tmp}/postbox-$commit}
shift $(($# < 2 ? $# : 2))
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
rm -rf "$directory"
mkdir -p "$directory/source"
git -C "$root" archive "$commit" | tar -x -C "$directory/source"
if (($# > 0)); then (cd "$directory/source" && "$@"); fi
cmake -S "$directory/source" -B "$directory/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOSTBOX_BUILD_TESTS=OFF -DPOSTBOX_BUILD_EXAMPLES=OFF -DPOSTBOX_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$directory/build" --target postbox > /dev/null
echo "$directory/build/libpostbox.so"
