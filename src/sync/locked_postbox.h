// A postbox behind one lock: what the exported functions share, and where waiting threads sleep.
#ifndef POSTBOX_SYNC_LOCKED_POSTBOX_H_
#define POSTBOX_SYNC_LOCKED_POSTBOX_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>

#include "store/queue.h"
#include "sync/lock.h"

namespace postbox {

class LockedPostbox {
 public:
  using Clock = std::chrono::steady_clock;

  // What one attempt of a waiting operation found.
  enum class Attempt { kSucceeded, kFailed, kRetry };

  // What a waiting thread waits for: a message of `id` and `kind` to take, or the removal of the
  // messages of `id`. A wait for a post of any of several identifiers lists them in `ids`
  // (`idCount` of them, alive while it waits), and `id` is unused.
  struct Want {
    enum class Event { kPostOf, kRemovalOf };
    Event event;
    uint32_t id;
    Kind kind = Kind::kNumeric;
    const uint32_t* ids = nullptr;
    size_t idCount = 0;

    // The identifiers waited for: those in `ids`, or `id` alone.
    const uint32_t* begin() const noexcept { return ids != nullptr ? ids : &id; }
    const uint32_t* end() const noexcept { return ids != nullptr ? ids + idCount : &id + 1; }
    bool names(uint32_t identifier) const noexcept {
      return std::find(begin(), end(), identifier) != end();
    }
  };

  // As a deadline: none at all.
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  // Runs `operation(postbox)` with the lock held and returns its result. Afterwards, the threads
  // waiting in runUntil() for what it changed are woken.
  template <class Operation>
  auto run(Operation operation) {
    ChangeGuard guard(*this);
    return operation(box_);
  }

  // run() for operations that change nothing, so that no waiter need look again.
  template <class Operation>
  auto inspect(Operation operation) {
    ReadGuard guard(*this);
    return operation(static_cast<const Postbox&>(box_));
  }

  // inspect() for operations that also report how many threads sleep in runUntil().
  template <class Operation>
  auto inspectWithWaiting(Operation operation) {
    ReadGuard guard(*this);
    return operation(static_cast<const Postbox&>(box_), sleeping_);
  }

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until a call has made `want` happen (or may have: a wake-up can be spurious, never
  // lost), and until `deadline`. Returns whether it succeeded.
  template <class Operation>
  bool runUntil(Clock::time_point deadline, const Want& want, Operation attempt) {
    ChangeGuard guard(*this);
    for (;;) {
      const Attempt outcome = attempt(box_);
      if (outcome != Attempt::kRetry) return outcome == Attempt::kSucceeded;
      if (Clock::now() >= deadline) return false;
      Sleeper me{want};
      startSleeping(me);
      bool timedOut = false;
      if (deadline == kNoDeadline) {
        me.wakeUp.wait(lock_);
      } else {
        timedOut = me.wakeUp.wait_until(lock_, deadline) == std::cv_status::timeout;
      }
      stopSleeping(me);
      if (timedOut) return false;
    }
  }

  // How many threads are asleep in runUntil().
  int waiting() {
    ReadGuard guard(*this);
    return sleeping_;
  }

  // Around fork(): the parent calls holdForFork() before it and releaseAfterFork() after it; the
  // child calls resetInChild(), which leaves it the postbox as it was, a free lock and no sleepers
  // (their threads stayed in the parent).
  void holdForFork() noexcept { lock_.holdForFork(); }
  void releaseAfterFork() noexcept { lock_.releaseAfterFork(); }
  void resetInChild() noexcept {
    sleepers_ = nullptr;
    sleeping_ = 0;
    noteAwaited();
    box_.queue.forgetChanges();
    lock_.resetInChild();
  }

  // How many times a sleeper has been woken by a change: what tests count to see that a change
  // woke only those it concerned.
  uint64_t wakeUpsSent() {
    ReadGuard guard(*this);
    return wakeUpsSent_;
  }

 private:
  // A thread asleep in runUntil(), in the list of sleepers while it sleeps.
  struct Sleeper {
    explicit Sleeper(const Want& wanted) : want(wanted) {}
    Want want;
    std::condition_variable_any wakeUp;
    Sleeper* previous = nullptr;
    Sleeper* next = nullptr;
  };

  // Holds the lock for a call that changes nothing.
  class ReadGuard {
   public:
    explicit ReadGuard(LockedPostbox& owner) : owner_(owner) { owner_.lock_.lock(); }
    ~ReadGuard() { owner_.lock_.unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Holds the lock for a call that may change the postbox, and wakes the sleepers whose wait
  // the change may have ended. Without sleepers that costs one test.
  class ChangeGuard {
   public:
    explicit ChangeGuard(LockedPostbox& owner) : owner_(owner) { owner_.lock_.lock(); }
    ~ChangeGuard() {
      if (owner_.sleepers_ != nullptr) owner_.wakeThoseConcerned();
      owner_.lock_.unlock();
    }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Requires: the lock is held (so are the rest).
  void startSleeping(Sleeper& sleeper) noexcept;
  void stopSleeping(Sleeper& sleeper) noexcept;
  // Folds what every sleeper waits for into awaitedPosts_ and awaitedRemovals_.
  void noteAwaited() noexcept;
  // One bit for each identifier modulo 64.
  static uint64_t bitOf(uint32_t id) noexcept { return uint64_t{1} << (id % 64); }
  // Wakes each sleeper that the changes logged since the last call may concern, then forgets them.
  // The sleeper is notified with the lock held, so it cannot time out and leave in between.
  void wakeThoseConcerned() noexcept;

  Lock lock_;
  Sleeper* sleepers_ = nullptr;  // guarded by lock_
  int sleeping_ = 0;             // guarded by lock_
  uint64_t wakeUpsSent_ = 0;     // guarded by lock_
  // The bits of the identifiers that sleepers wait for, by what they wait for: a change whose
  // bit is clear concerns none of them, and the list of sleepers is not walked.
  uint64_t awaitedPosts_[2] = {0, 0};  // by Kind; guarded by lock_
  uint64_t awaitedRemovals_ = 0;       // guarded by lock_
  // The switches as the sleepers last saw them: lifting the block or shutting down concerns
  // every waiting take.
  Switches switchesSeen_;  // guarded by lock_
  Postbox box_;            // guarded by lock_
};

}  // namespace postbox

#endif  // POSTBOX_SYNC_LOCKED_POSTBOX_H_
