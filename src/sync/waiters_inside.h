// The threads inside the library's waiting calls, which an unload waits for before it frees what
// they use, and whether an unload has begun. A thread counts itself in before it looks at the
// flag, and the unload sets the flag before it looks at the counts: either the thread sees the
// flag and leaves at once, or the unload sees the thread and waits for it.
//
// Each of the first threads to wait gets a count that only it writes, so that counting in and out
// are two plain stores, with no instruction that locks a cache line: a waiting call that finds
// its message at once costs as little as the plain take. The order between a thread's count and
// its look at the flag comes from the unload, which runs a barrier on every thread at once where
// the system has one (platform::barrierOnAllThreads), or else from a fence of the thread's own.
// Threads beyond the counts given out share one count, changed atomically.
#ifndef POSTBOX_SYNC_WAITERS_INSIDE_H_
#define POSTBOX_SYNC_WAITERS_INSIDE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace postbox::internal {

class WaitersInside {
 private:
  struct alignas(64) Count {
    std::atomic<uint32_t> value{0};  // how many of its thread's calls are inside (they can nest)
  };

 public:
  static constexpr size_t kOwnCounts = 256;

  // Gives `ownCounts` (at most kOwnCounts) threads a count of their own. Constant-initialised, so
  // that a global one is ready before any load hook runs.
  constexpr explicit WaitersInside(size_t ownCounts = kOwnCounts) noexcept
      : ownLimit_(ownCounts < kOwnCounts ? ownCounts : kOwnCounts) {}
  WaitersInside(const WaitersInside&) = delete;
  WaitersInside& operator=(const WaitersInside&) = delete;

  // Whether the unload runs a barrier on every thread, so that the threads need no fence: set
  // once, before any thread counts itself in.
  void useBarrierOnAllThreads(bool available) noexcept { barrierOnAll_ = available; }

  // Counts the calling thread in for its life; open() when no unload had begun by then.
  class Inside {
   public:
    explicit Inside(WaitersInside& all) noexcept
        : count_(all.countOfThisThread()), shared_(&count_ == &all.shared_) {
      if (shared_) {
        count_.value.fetch_add(1);  // sequentially consistent: the fence between the two
      } else {
        count_.value.store(count_.value.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
        if (all.barrierOnAll_) {
          std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
          std::atomic_thread_fence(std::memory_order_seq_cst);
        }
      }
      open_ = !all.unloadBegan_.load();
    }
    ~Inside() {
      if (shared_) {
        count_.value.fetch_sub(1, std::memory_order_release);
      } else {
        count_.value.store(count_.value.load(std::memory_order_relaxed) - 1,
                           std::memory_order_release);
      }
    }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

    bool open() const noexcept { return open_; }

   private:
    Count& count_;
    const bool shared_;  // the count that threads beyond the own counts share
    bool open_ = false;
  };

  // Sets the flag: from its return on, every thread that counts itself in sees it, and every
  // thread counted in before is seen by anyInside().
  void beginUnload() noexcept;
  bool unloadBegan() const noexcept { return unloadBegan_.load(); }
  bool anyInside() const noexcept;
  // In a child after fork(): the other threads' counts were those of threads left in the parent.
  void forgetOtherThreadsInChild() noexcept;

 private:
  Count& countOfThisThread() noexcept;
  // A number no other table in the process has had, given at the first look.
  uint64_t identity() noexcept;

  const size_t ownLimit_;
  std::atomic<uint64_t> identity_{0};
  bool barrierOnAll_ = false;
  std::atomic<bool> unloadBegan_{false};
  std::atomic<size_t> countsGiven_{0};
  Count own_[kOwnCounts];
  Count shared_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_WAITERS_INSIDE_H_
