#!/usr/bin/env bash
# Builds the library of a commit with its lock counting, in the holder's own fields (so that
# the count adds no cache line to a call), how long each hold lasts in time-stamp cycles, how
# often the lock changes holder and how often it is taken after a wait; the library prints the
# totals to stderr when the process exits. Prints the path of the built library:
#   bench/lock-holds.sh [COMMIT [DIRECTORY]]
#   LD_LIBRARY_PATH=$(dirname PATH) build/default/bench/peers/postbox_peers --workload=pool ...
# A change of holder costs the new holder every line the previous one wrote: (cycles per hold -
# cycles of a hold without one) / changes per hold is what one costs. x86-64 only (rdtsc).
set -euo pipefail
commit=${1:-HEAD}
directory=${2:-${TMPDIR:-/tmp}/postbox-holds-$commit}
root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
rm -rf "$directory"
mkdir -p "$directory/source"
git -C "$root" archive "$commit" | tar -x -C "$directory/source"
python3 - "$directory/source/src/sync/lock.h" << 'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
edits = [
    ('#include "sync/thread_annotations.h"\n',
     '#include "sync/thread_annotations.h"\n#include <x86intrin.h>\n#include <cstdio>\n'
     '#include <cstdlib>\n'),
    ("""      lockContended(turn);
    }
""", """      lockContended(turn);
      ++contended_;
    }
    heldSince_ = __rdtsc();
    static thread_local char self;
    if (lastHolder_ != &self) {
      ++changes_;
      lastHolder_ = &self;
    }
    if (countedHolds_ == 0) {
      static const Lock* counted;
      counted = this;
      std::atexit([] {
        const double holds = static_cast<double>(counted->countedHolds_);
        std::fprintf(stderr, "lock: %llu holds, %.1f cycles per hold, %.4f changes of holder "
                     "and %.4f waits per hold\\n",
                     static_cast<unsigned long long>(counted->countedHolds_),
                     counted->cycles_ / holds, counted->changes_ / holds,
                     counted->contended_ / holds);
      });
    }
"""),
    ("""  void unlock() noexcept RELEASE() {
""", """  void unlock() noexcept RELEASE() {
    cycles_ += static_cast<double>(__rdtsc() - heldSince_);
    ++countedHolds_;
"""),
    ("  std::atomic<uint32_t> state_{0};\n",
     "  std::atomic<uint32_t> state_{0};\n  uint64_t heldSince_ = 0, countedHolds_ = 0, changes_ = 0, "
     "contended_ = 0;\n  double cycles_ = 0;\n  const void* lastHolder_ = nullptr;\n"),
]
for old, new in edits:
    if text.count(old) != 1:
        sys.exit("lock-holds.sh: src/sync/lock.h no longer has the lines it instruments")
    text = text.replace(old, new)
open(path, "w").write(text)
EOF
cmake -S "$directory/source" -B "$directory/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOSTBOX_BUILD_TESTS=OFF -DPOSTBOX_BUILD_EXAMPLES=OFF -DPOSTBOX_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$directory/build" --target postbox > /dev/null
echo "$directory/build/libpostbox.so"
