// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_STORE_LOCKED_POSTBOX_H_
#define POSTBOX_STORE_LOCKED_POSTBOX_H_

#include <atomic>
#include <mutex>
#include <thread>

#include "store/queue.h"

namespace postbox {

class LockedPostbox {
 public:
  // Runs `operation(postbox)` with the lock held and returns its result.
  template <class Operation>
  auto run(Operation operation) {
    Guard guard(*this);
    return operation(box_);
  }

  // run() for a caller that polls in a loop: it first lets every thread that is already waiting
  // for the lock have its turn, so the poller cannot starve the thread it waits for.
  template <class Operation>
  auto runAfterWaiters(Operation operation) {
    while (waiters_.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    return run(operation);
  }

 private:
  class Guard {
   public:
    explicit Guard(LockedPostbox& owner) : owner_(owner) {
      // Only a contended acquisition pays for the count of waiters.
      if (!owner_.mutex_.try_lock()) {
        owner_.waiters_.fetch_add(1, std::memory_order_relaxed);
        owner_.mutex_.lock();
        owner_.waiters_.fetch_sub(1, std::memory_order_release);
      }
    }
    ~Guard() { owner_.mutex_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  std::mutex mutex_;
  std::atomic<int> waiters_{0};
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
