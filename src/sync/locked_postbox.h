// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_SYNC_LOCKED_POSTBOX_H_
#define POSTBOX_SYNC_LOCKED_POSTBOX_H_

#include <chrono>
#include <condition_variable>

#include "store/queue.h"
#include "sync/lock.h"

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
    ChangeGuard guard(*this);
    return operation(box_);
  }

  // run() for operations that change nothing, so that waiters need not re-check.
  template <class Operation>
  auto inspect(Operation operation) {
    ReadGuard guard(*this);
    return operation(static_cast<const Postbox&>(box_));
  }

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until another call has changed the postbox, and until `deadline`. Returns whether it
  // succeeded.
  template <class Operation>
  bool runUntil(Clock::time_point deadline, Operation attempt) {
    ChangeGuard guard(*this);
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
    ReadGuard guard(*this);
    return waiters_;
  }

 private:
  // Holds the lock for a call that changes nothing: nobody need re-check afterwards.
  class ReadGuard {
   public:
    explicit ReadGuard(LockedPostbox& owner) : owner_(owner) { owner_.lock_.lock(); }
    ~ReadGuard() { owner_.lock_.unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Holds the lock for a call that may change the postbox, and wakes the waiters when it ends.
  class ChangeGuard {
   public:
    explicit ChangeGuard(LockedPostbox& owner) : owner_(owner) { owner_.lock_.lock(); }
    ~ChangeGuard() {
      // Waiters cost the others one test: they are woken only when there are any.
      const bool wake = owner_.waiters_ != 0;
      owner_.lock_.unlock();
      if (wake) owner_.changed_.notify_all();
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  Lock lock_;
  std::condition_variable_any changed_;
  int waiters_ = 0;  // threads asleep in runUntil(); guarded by lock_
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_SYNC_LOCKED_POSTBOX_H_
