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
#include "sync/thread_annotations.h"

namespace postbox::internal {

class LockedPostbox {
 public:
  using Clock = std::chrono::steady_clock;

  // A postbox whose pages come from `pages`.
  explicit LockedPostbox(const PageMemory& pages = heapPages()) : box_(pages) {}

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
  auto run(Operation operation) EXCLUDES(lock_) {
    ChangeGuard guard(*this);
    return operation(box_);
  }

  // run() for operations that change nothing, so that no waiter need look again.
  template <class Operation>
  auto inspect(Operation operation) EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return operation(static_cast<const Postbox&>(box_));
  }

  // inspect() for operations that also report how many threads sleep in runUntil().
  template <class Operation>
  auto inspectWithWaiting(Operation operation) EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return operation(static_cast<const Postbox&>(box_), sleeping_);
  }

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until a call has made `want` happen (or may have: a wake-up can be spurious, never
  // lost), and until `deadline`. Returns whether it succeeded.
  template <class Operation>
  bool runUntil(Clock::time_point deadline, const Want& want, Operation attempt) EXCLUDES(lock_) {
    ChangeGuard guard(*this);
    for (;;) {
      const Attempt outcome = attempt(box_);
      if (outcome != Attempt::kRetry) return outcome == Attempt::kSucceeded;
      if (Clock::now() >= deadline) return false;
      Sleeper me{want};
      startSleeping(me);
      bool timedOut = false;
      // The analysis sees the lock held throughout: the wait releases it while it sleeps and
      // takes it again before it returns, inside the standard library.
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
  int waiting() EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return sleeping_;
  }

  // Around fork(): the parent calls holdForFork() before it and releaseAfterFork() after it; the
  // child calls resetInChild(), which leaves it the postbox as it was, a free lock and no sleepers
  // (their threads stayed in the parent).
  void holdForFork() noexcept ACQUIRE(lock_) { lock_.holdForFork(); }
  void releaseAfterFork() noexcept RELEASE(lock_) { lock_.releaseAfterFork(); }
  void resetInChild() noexcept RELEASE(lock_) {
    sleepers_ = nullptr;
    sleeping_ = 0;
    noteAwaited();
    box_.queue.forgetChanges();
    lock_.resetInChild();
  }

  // How many times a sleeper has been woken by a change: what tests count to see that a change
  // woke only those it concerned.
  uint64_t wakeUpsSent() EXCLUDES(lock_) {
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
  class SCOPED_CAPABILITY ReadGuard {
   public:
    explicit ReadGuard(LockedPostbox& owner) ACQUIRE(owner.lock_) : owner_(owner) {
      owner_.lock_.lock();
    }
    ~ReadGuard() RELEASE() { owner_.lock_.unlock(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Holds the lock for a call that may change the postbox, and wakes the sleepers whose wait
  // the change may have ended. Without sleepers that costs one test.
  class SCOPED_CAPABILITY ChangeGuard {
   public:
    explicit ChangeGuard(LockedPostbox& owner) ACQUIRE(owner.lock_) : owner_(owner) {
      owner_.lock_.lock();
    }
    ~ChangeGuard() RELEASE() { owner_.finishChange(); }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Wakes the sleepers whose wait the call's change may have ended, then releases the lock.
  // Without sleepers that costs one test.
  void finishChange() noexcept RELEASE(lock_) {
    if (sleepers_ != nullptr) wakeThoseConcerned();
    lock_.unlock();
  }
  void startSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  void stopSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Folds what every sleeper waits for into awaitedPosts_ and awaitedRemovals_.
  void noteAwaited() noexcept REQUIRES(lock_);
  // One bit for each identifier modulo 64.
  static uint64_t bitOf(uint32_t id) noexcept { return uint64_t{1} << (id % 64); }
  // Wakes each sleeper that the changes logged since the last call may concern, then forgets them.
  // The sleeper is notified with the lock held, so it cannot time out and leave in between.
  void wakeThoseConcerned() noexcept REQUIRES(lock_);

  Lock lock_;
  Sleeper* sleepers_ GUARDED_BY(lock_) = nullptr;
  int sleeping_ GUARDED_BY(lock_) = 0;
  uint64_t wakeUpsSent_ GUARDED_BY(lock_) = 0;
  // The bits of the identifiers that sleepers wait for, by what they wait for: a change whose
  // bit is clear concerns none of them, and the list of sleepers is not walked.
  uint64_t awaitedPosts_[2] GUARDED_BY(lock_) = {0, 0};  // by Kind
  uint64_t awaitedRemovals_ GUARDED_BY(lock_) = 0;
  // The switches as the sleepers last saw them: lifting the block or shutting down concerns
  // every waiting take.
  Switches switchesSeen_ GUARDED_BY(lock_);
  // The queue and its switches, with the change log that tells whom to wake.
  Postbox box_ GUARDED_BY(lock_);
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCKED_POSTBOX_H_
