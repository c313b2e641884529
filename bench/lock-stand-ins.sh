#!/usr/bin/env bash
# Builds the library of a commit with a stand-in for its lock or for its one record, to measure
# what any lock, or a record per title, could reach in a workload (bench/README.md, "What no lock
# changes"). Prints the path of the built library:
#   bench/lock-stand-ins.sh spinlock|queue|split [COMMIT [DIRECTORY]]
#   LD_LIBRARY_PATH=$(dirname PATH) build/default/bench/peers/postbox_peers --workload=pool ...
# spinlock: a lock whose waiters spin until they take it, never sleeping; a free lock goes to
#   whoever takes it first.
# queue: a queue lock whose waiters spin on words of their own and are handed the lock in turn
#   (one word a thread, which serves because no thread holds two of the library's locks at once).
# split: two postboxes, the titles that begin with "r" in the second and all others in the first,
#   for msg_post, msg_takeOldest, msg_waitTakeOldest and msg_waitTakeAny (by its first title):
#   the pool's jobs and results then never share a lock or a line. A measuring hack only: the
#   slots and counts of one record are no longer those of the whole queue.
set -euo pipefail
kind=${1:?spinlock, queue or split}
commit=${2:-HEAD}
directory=${3:-${TMPDIR:-/tmp}/postbox-$kind-$commit}
exec "$(dirname "$0")/build-earlier.sh" "$commit" "$directory" python3 - "$kind" . << 'EOF'
import sys
kind, source = sys.argv[1], sys.argv[2]

def edit(relative, edits):
    path = source + "/" + relative
    text = open(path).read()
    for old, new in edits:
        if text.count(old) != 1:
            sys.exit("lock-stand-ins.sh: " + relative + " no longer has the lines it replaces")
        text = text.replace(old, new)
    open(path, "w").write(text)

def replace_lock(body):
    path = source + "/src/sync/lock.h"
    text = open(path).read()
    begin = text.find("  void lock(Turn turn = Turn::kTakeAtOnce) noexcept ACQUIRE() {")
    end = text.find("  // For a holder about to sleep")
    if begin < 0 or end < begin:
        sys.exit("lock-stand-ins.sh: src/sync/lock.h no longer has the lines it replaces")
    open(path, "w").write(text[:begin] + body + text[end:])

if kind == "spinlock":
    replace_lock("""  void lock(Turn = Turn::kTakeAtOnce) noexcept ACQUIRE() {
    for (uint32_t free = 0;; free = 0) {
      if (state_.load(std::memory_order_relaxed) == 0 &&
          state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) {
        break;
      }
      relax();
    }
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void unlock() noexcept RELEASE() { state_.store(0, std::memory_order_release); }

""")
elif kind == "queue":
    replace_lock("""  struct QueueNode {
    std::atomic<QueueNode*> next{nullptr};
    std::atomic<bool> waiting{false};
  };
  static QueueNode& ownNode() {
    static thread_local QueueNode node;
    return node;
  }
  void lock(Turn = Turn::kTakeAtOnce) noexcept ACQUIRE() {
    QueueNode& me = ownNode();
    me.next.store(nullptr, std::memory_order_relaxed);
    me.waiting.store(true, std::memory_order_relaxed);
    if (QueueNode* ahead = tail_.exchange(&me, std::memory_order_acq_rel); ahead != nullptr) {
      ahead->next.store(&me, std::memory_order_release);
      while (me.waiting.load(std::memory_order_acquire)) relax();
    }
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void unlock() noexcept RELEASE() {
    QueueNode& me = ownNode();
    QueueNode* next = me.next.load(std::memory_order_acquire);
    if (next == nullptr) {
      QueueNode* expected = &me;
      if (tail_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
      while ((next = me.next.load(std::memory_order_acquire)) == nullptr) relax();
    }
    next->waiting.store(false, std::memory_order_release);
  }
  std::atomic<QueueNode*> tail_{nullptr};

""")
elif kind == "split":
    edit("src/library.cc", [
        ("LockedPostbox* thePostbox = nullptr;",
         "LockedPostbox* thePostboxes[2] = {nullptr, nullptr};\n"
         "thread_local int theChosen = 0;\n"
         "#define thePostbox (::postbox::internal::thePostboxes[::postbox::internal::theChosen])\n"
         "inline void choosePostbox(const char* title) {\n"
         "  theChosen = title != nullptr && title[0] == 'r' ? 1 : 0;\n"
         "}"),
        ("    thePostbox = new LockedPostbox(kSystemPages);\n",
         "    thePostboxes[0] = new LockedPostbox(kSystemPages);\n"
         "    thePostboxes[1] = new LockedPostbox(kSystemPages);\n"),
        ("using internal::thePostbox;\n", ""),
        ("uint32_t msg_post(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {\n",
         "uint32_t msg_post(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {\n"
         "  internal::choosePostbox(title);\n"),
        ("bool msg_takeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {\n",
         "bool msg_takeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {\n"
         "  internal::choosePostbox(title);\n"),
        ("bool msg_waitTakeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,\n"
         "                        uint32_t timeoutMs) {\n",
         "bool msg_waitTakeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,\n"
         "                        uint32_t timeoutMs) {\n"
         "  internal::choosePostbox(title);\n"),
        ("                        uint32_t* param2, uint32_t* param3, uint32_t timeoutMs) {\n"
         "  const internal::InsideWait inside;\n"
         "  if (!inside.open()) return -1;\n"
         "  const int32_t taken =",
         "                        uint32_t* param2, uint32_t* param3, uint32_t timeoutMs) {\n"
         "  internal::choosePostbox(titles != nullptr && count > 0 ? titles[0] : nullptr);\n"
         "  const internal::InsideWait inside;\n"
         "  if (!inside.open()) return -1;\n"
         "  const int32_t taken ="),
    ])
else:
    sys.exit("lock-stand-ins.sh: the kinds are spinlock, queue and split")
EOF
