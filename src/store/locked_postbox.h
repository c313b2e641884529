// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_STORE_LOCKED_POSTBOX_H_
#define POSTBOX_STORE_LOCKED_POSTBOX_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "store/queue.h"

namespace postbox {

class LockedPostbox {
 public:
  using Clock = std::chrono::steady_clock;

  // What one attempt of a waiting operation found.
  enum class Attempt { kSucceeded, kFailed, kRetry };

  // Runs `operation(postbox)` with the lock held and returns its result. Threads waiting in
  // runUntil() re-check afterwards.
  template <class Operation>
  auto run(Operation operation) {
    Guard guard(*this, true);
    return operation(box_);
  }

  // run() for operations that change nothing, so that waiters need not re-check.
  template <class Operation>
  auto inspect(Operation operation) {
    Guard guard(*this, false);
    return operation(static_cast<const Postbox&>(box_));
  }

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until another call has changed the postbox, and until `deadline`. Returns whether it
  // succeeded.
  template <class Operation>
  bool runUntil(Clock::time_point deadline, Operation attempt) {
    Guard guard(*this, true);
    for (;;) {
      const Attempt outcome = attempt(box_);
      if (outcome != Attempt::kRetry) return outcome == Attempt::kSucceeded;
      if (Clock::now() >= deadline) return false;
      ++waiters_;
      held_.store(false, std::memory_order_relaxed);
      std::unique_lock<std::mutex> sleeping(mutex_, std::adopt_lock);
      const bool timedOut = changed_.wait_until(sleeping, deadline) == std::cv_status::timeout;
      sleeping.release();
      held_.store(true, std::memory_order_relaxed);
      --waiters_;
      if (timedOut) return false;
    }
  }

  // How many threads are asleep in runUntil().
  int waiting() {
    Guard guard(*this, false);
    return waiters_;
  }

 private:
  class Guard {
   public:
    Guard(LockedPostbox& owner, bool changes) : owner_(owner), changes_(changes) { owner_.lock(); }
    ~Guard() {
      // Waiters cost the others one test: they are woken only when there are any.
      const bool wake = changes_ && owner_.waiters_ != 0;
      owner_.unlock();
      if (wake) owner_.changed_.notify_all();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    LockedPostbox& owner_;
    bool changes_;
  };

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
  std::atomic<bool> held_{false};  // a hint for threads about to lock; the mutex does the locking
  std::condition_variable changed_;
  int waiters_ = 0;  // threads asleep in runUntil(); guarded by mutex_
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
