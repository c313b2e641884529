// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_STORE_LOCKED_POSTBOX_H_
#define POSTBOX_STORE_LOCKED_POSTBOX_H_

#include <atomic>
#include <mutex>

#include "store/queue.h"

namespace postbox {

class LockedPostbox {
 public:
  // Runs `operation(postbox)` with the lock held and returns its result.
  template <class Operation>
  auto run(Operation operation) {
    lock();
    struct Unlock {
      LockedPostbox& owner;
      ~Unlock() { owner.unlock(); }
    } unlock{*this};
    return operation(box_);
  }

 private:
  // Every operation holds the lock for well under a microsecond. A thread that finds it held
  // first waits a little while watching `held_`, with growing pauses, before it queues on the
  // mutex: sleeping and being woken costs far more, and under contention the lock would otherwise
  // pass between threads only through the scheduler.
  void lock() {
    for (int attempt = 0; attempt < kPatience && held_.load(std::memory_order_relaxed); ++attempt) {
      const int pauses = attempt < kLongestPauseShift ? 1 << attempt : 1 << kLongestPauseShift;
      for (int pause = 0; pause < pauses; ++pause) relax();
    }
    mutex_.lock();
    held_.store(true, std::memory_order_relaxed);
  }

  void unlock() {
    held_.store(false, std::memory_order_relaxed);
    mutex_.unlock();
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  // 16 looks, each after twice as many pauses as the one before up to 256: a few thousand pauses
  // in all, tens of microseconds, before the thread queues on the mutex.
  static constexpr int kPatience = 16;
  static constexpr int kLongestPauseShift = 8;

  std::mutex mutex_;
  std::atomic<bool> held_{false};  // a hint for waiters only; the mutex does the locking
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
