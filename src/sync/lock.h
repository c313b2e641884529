// The lock around the postbox: a mutex whose uncontended lock and unlock are one atomic
// instruction each, inline in every call.
#ifndef POSTBOX_SYNC_LOCK_H_
#define POSTBOX_SYNC_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "sync/thread_annotations.h"

namespace postbox::internal {

class CAPABILITY("mutex") Lock {
 public:
  void lock() noexcept ACQUIRE() {
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lockContended();
    }
  }

  void unlock() noexcept RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) wakeSleeper();
  }

  // Around fork(): holdForFork() takes the lock and every lock inside it, so that no thread is
  // half-way through them when the process is copied; the parent then releases them as usual,
  // and the child, whose other threads are gone, starts over with a free lock and no sleepers.
  void holdForFork() noexcept ACQUIRE();
  void releaseAfterFork() noexcept RELEASE();
  void resetInChild() noexcept RELEASE();

 private:
  // kHeldWithSleepers: held, and a thread may be asleep waiting for it, so unlocking wakes one.
  enum State : int { kFree, kHeld, kHeldWithSleepers };

  void lockContended() noexcept;
  void wakeSleeper() noexcept;

  std::atomic<int> state_{kFree};
  // Where contended threads sleep. A sleeper checks the state under sleepMutex_ and the unlocker
  // takes sleepMutex_ after changing the state, so no wake-up is lost.
  std::mutex sleepMutex_;
  std::condition_variable freed_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCK_H_
