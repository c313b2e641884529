// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_STORE_LOCKED_POSTBOX_H_
#define POSTBOX_STORE_LOCKED_POSTBOX_H_

#include <chrono>
#include <condition_variable>

#include "store/lock.h"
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
      const bool timedOut = changed_.wait_until(lock_, deadline) == std::cv_status::timeout;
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
    Guard(LockedPostbox& owner, bool changes) : owner_(owner), changes_(changes) {
      owner_.lock_.lock();
    }
    ~Guard() {
      // Waiters cost the others one test: they are woken only when there are any.
      const bool wake = changes_ && owner_.waiters_ != 0;
      owner_.lock_.unlock();
      if (wake) owner_.changed_.notify_all();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    LockedPostbox& owner_;
    bool changes_;
  };

  Lock lock_;
  std::condition_variable_any changed_;
  int waiters_ = 0;  // threads asleep in runUntil(); guarded by lock_
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
