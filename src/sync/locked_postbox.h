// A postbox behind one lock: what the exported functions share, and where waiting threads sleep.
#ifndef POSTBOX_SYNC_LOCKED_POSTBOX_H_
#define POSTBOX_SYNC_LOCKED_POSTBOX_H_

#include <chrono>
#include <cstdint>
#include <vector>

#include "store/queue.h"
#include "sync/delivery_watches.h"
#include "sync/lock.h"
#include "sync/loop_watches.h"
#include "sync/page_supply.h"
#include "sync/parker.h"
#include "sync/thread_annotations.h"
#include "sync/wake_policy.h"

namespace postbox::internal {

class LockedPostbox {
 public:
  using Clock = std::chrono::steady_clock;

  // A postbox whose pages come from `pages`.
  explicit LockedPostbox(const PageMemory& pages = heapPages()) : pageSupply_(pages), box_(pages) {}
  LockedPostbox(const LockedPostbox&) = delete;
  LockedPostbox& operator=(const LockedPostbox&) = delete;

  // What one attempt of a waiting operation found.
  enum class Attempt { kSucceeded, kFailed, kRetry };

  // What a waiting thread waits for (sync/wake_policy.h).
  using Want = WakePolicy::Want;

  // As a deadline: none at all.
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  // Runs `operation(postbox)` with the lock held and returns its result. Afterwards, the threads
  // waiting in runUntil() for what it changed are woken.
  template <class Operation>
  auto run(Operation operation) EXCLUDES(lock_) {
    ChangeGuard guard(*this, Lock::Turn::kTakeAtOnce);
    return operation(box_);
  }

  // run() for a post, which leaves the lock to threads running calls back to back (Lock::Turn).
  template <class Operation>
  auto runPost(Operation operation) EXCLUDES(lock_) {
    ChangeGuard guard(*this, Lock::Turn::kLeaveToRuns);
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
    return operation(static_cast<const Postbox&>(box_), policy_.listedCount());
  }

  // inspect() for operations that also report how many threads sleep in a waiting take of `id`
  // and in a waiting post to its title.
  template <class Operation>
  auto inspectWithWaitersOf(uint32_t id, Operation operation) EXCLUDES(lock_) {
    ReadGuard guard(*this);
    int32_t takers = 0, posters = 0;
    policy_.countWaitersOf(id, &takers, &posters);
    return operation(static_cast<const Postbox&>(box_), takers, posters);
  }

  // How long a wait may last, from its first attempt: kNoTimeout for ever, 0 for one attempt.
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kNoTimeout = Timeout::max();

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until a call has made `want` happen (or may have: a wake-up can be spurious, never
  // lost), and until `timeout` has passed. Returns whether it succeeded; false at once when memory
  // for the waiter's place under each of its identifiers ran out.
  template <class Operation>
  bool runUntil(Timeout timeout, const Want& want, Operation attempt) EXCLUDES(lock_) {
    // A wait for room is a post's.
    const Lock::Turn turn =
        want.event == Want::Event::kRoomIn ? Lock::Turn::kLeaveToRuns : Lock::Turn::kTakeAtOnce;
    // Most waits find what they wait for at once: the first attempt needs no place to sleep and
    // no look at the clock, and a retry changes nothing.
    lock_.lock(turn);
    const Attempt first = unloading_ ? Attempt::kFailed : attempt(box_);
    finishChange();
    if (first != Attempt::kRetry) return first == Attempt::kSucceeded;
    if (timeout <= Timeout::zero()) return false;
    const Clock::time_point deadline = timeout == kNoTimeout ? kNoDeadline : Clock::now() + timeout;
    Sleeper me{want};
    if (!me.usable()) return false;
    lock_.lock(turn);
    for (;;) {
      const Attempt outcome = unloading_ ? Attempt::kFailed : attempt(box_);
      if (outcome != Attempt::kRetry || (deadline != kNoDeadline && Clock::now() >= deadline)) {
        policy_.passOn(me, box_);
        finishChange();
        return outcome == Attempt::kSucceeded;
      }
      // Only the lifting of a block ends a retry while messages are there, and it wakes every
      // waiting take: a wake-up for a post need not be passed on. A post woken for room that
      // finds none has had it taken by another post.
      me.chosen = WakePolicy::Waiter::Chosen::kNot;
      startSleeping(me);
      const uint32_t signalled = me.wakeUpsOwed;  // no signal is on its way now
      lock_.wakeNappingWaiter();
      finishChange();
      sleepUntilWoken(me, signalled, deadline);
      lock_.lock(turn);
      if (!finishSleeping(me)) {  // the deadline passed, and no call woke it
        finishChange();
        return false;
      }
    }
  }

  // A watch for delivery (sync/delivery_watches.h), listed for as long as it lives.
  class DeliveryWatch {
   public:
    DeliveryWatch(LockedPostbox& owner, uint32_t id) EXCLUDES(owner.lock_);
    ~DeliveryWatch() EXCLUDES(owner_.lock_);
    DeliveryWatch(const DeliveryWatch&) = delete;
    DeliveryWatch& operator=(const DeliveryWatch&) = delete;

    // Whether a message of the identifier was queued after some call that changed its messages
    // (the latest that this thread can see).
    bool queued() const noexcept { return watch_.queued(); }

   private:
    LockedPostbox& owner_;
    DeliveryWatches::Watch watch_;
  };

  // ---- Watches for event loops (sync/loop_watches.h) ----

  using WatchedKind = LoopWatches::WatchedKind;

  // Takes `signal` as a new watch over `ids` for messages of `kind`; returns its number (> 0), or
  // 0 when memory ran out (and then the caller still owns the signal).
  int32_t startLoopWatch(const std::vector<uint32_t>& ids, intptr_t signal,
                         WatchedKind kind) noexcept EXCLUDES(lock_);
  // A watch for messages of either kind.
  int32_t startLoopWatch(const std::vector<uint32_t>& ids, intptr_t signal) noexcept
      EXCLUDES(lock_) {
    return startLoopWatch(ids, signal, WatchedKind{});
  }
  // Ends watch `number` and closes its signal; false for an unknown watch.
  bool endLoopWatch(int32_t number) noexcept EXCLUDES(lock_);
  // Adds `id` to the titles of watch `number`, or takes it away (LoopWatches::add, remove).
  bool addToLoopWatch(int32_t number, uint32_t id) noexcept EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return loopWatches_.add(number, id, box_);
  }
  bool removeFromLoopWatch(int32_t number, uint32_t id) noexcept EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return loopWatches_.remove(number, id, box_);
  }
  // The ready titles of watch `number` (LoopWatches::readyTitles).
  int32_t loopWatchReady(int32_t number, uint32_t* ids, int32_t max) noexcept EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return loopWatches_.readyTitles(number, ids, max);
  }
  // The signal of watch `number`, or -1.
  intptr_t loopSignalOf(int32_t number) noexcept EXCLUDES(lock_);

  // Ends every wait in runUntil(), now and from now on, as at its deadline: the library is being
  // unloaded, and its code must not be unmapped under a sleeping thread.
  void endWaitsForUnload() noexcept EXCLUDES(lock_);

  // How many threads are asleep in runUntil().
  int waiting() EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return policy_.listedCount();
  }

  // Around fork(): the parent calls holdForFork() before it and releaseAfterFork() after it; the
  // child calls resetInChild(), which leaves it the postbox as it was, a free lock and no sleepers
  // (their threads stayed in the parent).
  void holdForFork() noexcept ACQUIRE(lock_) { lock_.holdForFork(); }
  void releaseAfterFork() noexcept RELEASE(lock_) { lock_.releaseAfterFork(); }
  void resetInChild() noexcept RELEASE(lock_) {
    loopWatches_.forgetInChild();
    policy_.forgetAll();
    deliveryWatches_.forgetAll();
    box_.queue.forgetChanges();
    lock_.resetInChild();
  }

  // How many times a sleeper has been woken by a change: what tests count to see that a change
  // woke only those it concerned.
  uint64_t wakeUpsSent() EXCLUDES(lock_) {
    ReadGuard guard(*this);
    return policy_.chosenCount();
  }

 private:
  // A thread waiting in runUntil(): the policy's waiter, and where it sleeps. A call that wakes
  // it signals it once the lock is released, so that it does not wake only to wait for the lock.
  struct Sleeper : WakePolicy::Waiter {
    explicit Sleeper(const Want& wanted) : Waiter(wanted) {}
    // The wake-ups decided under the lock, and those signalled after it, to its parker. It is
    // listed again, or leaves, only when the two agree: no waker still holds it.
    uint32_t wakeUpsOwed = 0;
    Parker parker;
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
    ChangeGuard(LockedPostbox& owner, Lock::Turn turn) ACQUIRE(owner.lock_) : owner_(owner) {
      owner_.lock_.lock(turn);
    }
    ~ChangeGuard() RELEASE() { owner_.finishChange(); }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

   private:
    LockedPostbox& owner_;
  };

  // Brings the watches up to date and decides which sleepers the call's change may concern, then
  // releases the lock and signals them. Without sleepers or watches that costs a few tests, inline
  // in every call.
  void finishChange() noexcept RELEASE(lock_) {
    const bool read = changesRead();
    if (!read && !policy_.anyChosen() && !box_.queue.wantsPageAhead()) {
      lock_.unlock();
      return;
    }
    finishChangeForOthers(read);
  }
  // Whether a sleeper or a watch reads the changes a call logs.
  bool changesRead() const noexcept REQUIRES(lock_) {
    return policy_.anyListed() || deliveryWatches_.any() || loopWatches_.concerned(box_);
  }
  // finishChange() when a sleeper, a watch or the table's next page needs the call's end;
  // `changesAreRead` is what changesRead() said.
  [[gnu::noinline]] void finishChangeForOthers(bool changesAreRead) noexcept RELEASE(lock_) {
    if (changesAreRead) noteChanges();
    WakePolicy::Waiter* wake = policy_.takeChosen();
    for (WakePolicy::Waiter* chosen = wake; chosen != nullptr;
         chosen = WakePolicy::Chosen::next(*chosen)) {
      ++static_cast<Sleeper*>(chosen)->wakeUpsOwed;
    }
    const bool makePageAhead = box_.queue.claimPageAhead();
    lock_.unlock();
    if (wake != nullptr) signal(wake);
    if (makePageAhead) supplyPageAhead();
  }
  // Makes the table's next page with the lock released (sync/page_supply.h) and hands it in.
  void supplyPageAhead() noexcept EXCLUDES(lock_);
  void startSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Sleeps, unlocked, until the sleeper's signals are no longer `signalled` or the deadline
  // passes.
  static void sleepUntilWoken(Sleeper& sleeper, uint32_t signalled,
                              Clock::time_point deadline) noexcept;
  // Takes the sleeper off the list if nobody did and returns false, or waits for the signal of
  // the call that did and returns true.
  bool finishSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Updates the watches of what the changes logged since the last call touched, and has the
  // policy choose the sleepers that they may concern. Then forgets the changes.
  void noteChanges() noexcept REQUIRES(lock_);
  // Signals each sleeper in the chain, with the lock released.
  static void signal(WakePolicy::Waiter* chain) noexcept;
  // Forgets the log when nobody reads all of it (no sleeper, no delivery watch): it may hold older
  // calls' changes. Loop watches read only what each call's end clears.
  void forgetUnreadChanges() noexcept REQUIRES(lock_) {
    if (!policy_.anyListed() && !deliveryWatches_.any()) box_.queue.forgetChanges();
  }

  const PageSupply pageSupply_;
  Lock lock_;
  // Who sleeps, what for, and who is woken by a change.
  WakePolicy policy_ GUARDED_BY(lock_);
  DeliveryWatches deliveryWatches_ GUARDED_BY(lock_);
  LoopWatches loopWatches_ GUARDED_BY(lock_);
  bool unloading_ GUARDED_BY(lock_) = false;
  // The queue and its switches, with the change log that tells whom to wake.
  Postbox box_ GUARDED_BY(lock_);
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCKED_POSTBOX_H_
