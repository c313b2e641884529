#!/usr/bin/env bash
# Builds the library of a commit with its lock counting, in the holder's own fields (so that
# the count adds no cache line to a call), how long each hold lasts in time-stamp cycles, how
# often the lock changes holder and how often it is taken after a wait; the library prints the
# totals to stderr when the process exits, and each thread's own ("thread:") when it ends, with how
# long its waits last and how long the lock had been free when a wait in the queue of waiters
# ended (the time a freed lock waits for its next holder). Prints the path of the built library:
#   bench/lock-holds.sh [COMMIT [DIRECTORY]]
#   LD_LIBRARY_PATH=$(dirname PATH) build/default/bench/peers/postbox_peers --workload=pool ...
# A change of holder costs the new holder every line the previous one wrote: (cycles per hold -
# cycles of a hold without one) / changes per hold is what one costs. x86-64 only (rdtsc).
set -euo pipefail
commit=${1:-HEAD}
directory=${2:-${TMPDIR:-/tmp}/postbox-holds-$commit}
exec "$(dirname "$0")/build-earlier.sh" "$commit" "$directory" python3 - src/sync/lock.h << 'EOF'
import sys
path = sys.argv[1]
text = open(path).read()
edits = [
    ('#include "sync/thread_annotations.h"\n',
     '#include "sync/thread_annotations.h"\n#include <x86intrin.h>\n#include <cstdio>\n'
     '#include <cstdlib>\n'),
    # Each thread's own figures, printed when it ends (the main thread's at exit).
    ('namespace postbox::internal {\n', r"""namespace postbox::internal {
struct ThreadHolds {
  uint64_t holds = 0, changes = 0, waits = 0, queuedWaits = 0;
  double holdCycles = 0, changedHoldCycles = 0, waitCycles = 0, freeNsBeforeQueuedWaitEnds = 0;
  ~ThreadHolds() {
    if (holds < 1000) return;
    const double changed = changes != 0 ? static_cast<double>(changes) : 1;
    const double waited = waits != 0 ? static_cast<double>(waits) : 1;
    const double queued = queuedWaits != 0 ? static_cast<double>(queuedWaits) : 1;
    std::fprintf(stderr, "thread: %llu holds, %.0f cycles per hold, %.3f changes of holder per "
                 "hold at %.0f cycles each, %.3f waits per hold at %.0f cycles each, the lock "
                 "free for %.0f ns before a wait in the queue ended\n",
                 static_cast<unsigned long long>(holds), holdCycles / holds,
                 static_cast<double>(changes) / holds, changedHoldCycles / changed,
                 static_cast<double>(waits) / holds, waitCycles / waited,
                 freeNsBeforeQueuedWaitEnds / queued);
  }
};
inline thread_local ThreadHolds theThreadHolds;
inline int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch()).count();
}
"""),
    ("""      lockContended(turn);
    }
""", """      const uint64_t waitedSince = __rdtsc();
      lockContended(turn);
      ++contended_;
      ThreadHolds& mine = theThreadHolds;
      ++mine.waits;
      mine.waitCycles += static_cast<double>(__rdtsc() - waitedSince);
      // Threads queued at the last unlock, which read the clock (not the cycle counter, which
      // need not agree between cores).
      if (unlockedAtNs_ != 0) {
        ++mine.queuedWaits;
        mine.freeNsBeforeQueuedWaitEnds += static_cast<double>(nowNs() - unlockedAtNs_);
      }
    }
    heldSince_ = __rdtsc();
    // One look at the thread's own record (in a shared library each costs a call).
    ThreadHolds& mine = theThreadHolds;
    holder_ = &mine;
    ++mine.holds;
    changedHolder_ = lastHolder_ != &mine;
    if (changedHolder_) {
      ++changes_;
      ++mine.changes;
      lastHolder_ = &mine;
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
    const double held = static_cast<double>(__rdtsc() - heldSince_);
    cycles_ += held;
    holder_->holdCycles += held;
    if (changedHolder_) holder_->changedHoldCycles += held;
    ++countedHolds_;
    // Only while threads queue, so that the clock slows no other unlock.
    unlockedAtNs_ = last_.load(std::memory_order_relaxed) != nullptr ? nowNs() : 0;
"""),
    ("  std::atomic<uint32_t> state_{0};\n",
     "  std::atomic<uint32_t> state_{0};\n  uint64_t heldSince_ = 0, countedHolds_ = 0, changes_ = 0, "
     "contended_ = 0;\n  double cycles_ = 0;\n  const void* lastHolder_ = nullptr;\n"
     "  bool changedHolder_ = false;\n  int64_t unlockedAtNs_ = 0;\n  ThreadHolds* holder_ = nullptr;\n"),
]
for old, new in edits:
    if text.count(old) != 1:
        sys.exit("lock-holds.sh: src/sync/lock.h no longer has the lines it instruments")
    text = text.replace(old, new)
open(path, "w").write(text)
EOF
