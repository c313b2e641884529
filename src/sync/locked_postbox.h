// A postbox behind one lock: what the exported functions share, and where waiting threads sleep.
#ifndef POSTBOX_SYNC_LOCKED_POSTBOX_H_
#define POSTBOX_SYNC_LOCKED_POSTBOX_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "store/queue.h"
#include "sync/lock.h"
#include "sync/loop_watches.h"
#include "sync/thread_annotations.h"

namespace postbox::internal {

class LockedPostbox {
 public:
  using Clock = std::chrono::steady_clock;

  // A postbox whose pages come from `pages`.
  explicit LockedPostbox(const PageMemory& pages = heapPages()) : pages_(pages), box_(pages) {}
  LockedPostbox(const LockedPostbox&) = delete;
  LockedPostbox& operator=(const LockedPostbox&) = delete;

  // What one attempt of a waiting operation found.
  enum class Attempt { kSucceeded, kFailed, kRetry };

  // What a waiting thread waits for: a message of `id` and `kind` to take, the removal of the
  // messages of `id`, or room in the bounded title of `id` to post into. A wait for a post of any
  // of several identifiers lists them in `ids` (`idCount` of them, alive while it waits), and `id`
  // is unused.
  struct Want {
    enum class Event { kPostOf, kRemovalOf, kRoomIn };
    Event event;
    uint32_t id;
    Kind kind = Kind::kNumeric;
    bool eitherKind = false;  // a post of either kind will do
    const uint32_t* ids = nullptr;
    size_t idCount = 0;

    // The identifiers waited for: those in `ids`, or `id` alone.
    const uint32_t* begin() const noexcept { return ids != nullptr ? ids : &id; }
    const uint32_t* end() const noexcept { return ids != nullptr ? ids + idCount : &id + 1; }
    bool wantsKind(Kind posted) const noexcept { return eitherKind || kind == posted; }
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

  // inspect() for operations that also report how many threads sleep in a waiting take of `id`
  // and in a waiting post to its title.
  template <class Operation>
  auto inspectWithWaitersOf(uint32_t id, Operation operation) EXCLUDES(lock_) {
    ReadGuard guard(*this);
    int32_t takers = 0, posters = 0;
    for (const Sleeper* sleeper = sleepers_; sleeper != nullptr; sleeper = sleeper->next) {
      if (!sleeper->want.names(id)) continue;
      if (sleeper->want.event == Want::Event::kPostOf) ++takers;
      if (sleeper->want.event == Want::Event::kRoomIn) ++posters;
    }
    return operation(static_cast<const Postbox&>(box_), takers, posters);
  }

  // Runs `attempt(postbox)` with the lock held until it succeeds or fails, sleeping between
  // attempts until a call has made `want` happen (or may have: a wake-up can be spurious, never
  // lost), and until `deadline`. Returns whether it succeeded.
  template <class Operation>
  bool runUntil(Clock::time_point deadline, const Want& want, Operation attempt) EXCLUDES(lock_) {
    Sleeper me{want};
    lock_.lock();
    for (;;) {
      const Attempt outcome = unloading_ ? Attempt::kFailed : attempt(box_);
      if (outcome != Attempt::kRetry || Clock::now() >= deadline) {
        passOnWakeUp(me);
        finishChange();
        return outcome == Attempt::kSucceeded;
      }
      // Only the lifting of a block ends a retry while messages are there, and it wakes every
      // waiting take: a wake-up for a post need not be passed on. A post woken for room that
      // finds none has had it taken by another post.
      me.chosen = Sleeper::Chosen::kNot;
      startSleeping(me);
      const uint32_t signalled = me.wakeUpsOwed;  // no signal is on its way now
      finishChange();
      sleepUntilWoken(me, signalled, deadline);
      lock_.lock();
      if (!finishSleeping(me)) {  // the deadline passed, and no call woke it
        finishChange();
        return false;
      }
    }
  }

  // A watch for delivery: whether messages of one identifier are queued, which the lock's holders
  // keep up to date and which is read without the lock: a thread that polls it leaves the others
  // the lock.
  class DeliveryWatch {
   public:
    DeliveryWatch(LockedPostbox& owner, uint32_t id) EXCLUDES(owner.lock_);
    ~DeliveryWatch() EXCLUDES(owner_.lock_);
    DeliveryWatch(const DeliveryWatch&) = delete;
    DeliveryWatch& operator=(const DeliveryWatch&) = delete;

    // Whether a message of the identifier was queued after some call that changed its messages
    // (the latest that this thread can see).
    bool queued() const noexcept { return queued_.load(std::memory_order_acquire); }

   private:
    friend class LockedPostbox;
    LockedPostbox& owner_;
    const uint32_t id_;
    std::atomic<bool> queued_{false};
    DeliveryWatch* next_ = nullptr;  // in the owner's list
  };

  // ---- Watches for event loops (sync/loop_watches.h) ----

  using WatchedKind = LoopWatches::WatchedKind;

  // Takes `signal` as a new watch over `ids` for messages of `kind`; returns its number (> 0), or
  // 0 when memory ran out (and then the caller still owns the signal).
  int32_t startLoopWatch(std::vector<uint32_t> ids, intptr_t signal, WatchedKind kind) noexcept
      EXCLUDES(lock_);
  // A watch for messages of either kind.
  int32_t startLoopWatch(std::vector<uint32_t> ids, intptr_t signal) noexcept EXCLUDES(lock_) {
    return startLoopWatch(std::move(ids), signal, WatchedKind{});
  }
  // Ends watch `number` and closes its signal; false for an unknown watch.
  bool endLoopWatch(int32_t number) noexcept EXCLUDES(lock_);
  // The signal of watch `number`, or -1.
  intptr_t loopSignalOf(int32_t number) noexcept EXCLUDES(lock_);

  // Ends every wait in runUntil(), now and from now on, as at its deadline: the library is being
  // unloaded, and its code must not be unmapped under a sleeping thread.
  void endWaitsForUnload() noexcept EXCLUDES(lock_);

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
    loopWatches_.forgetInChild();
    sleepers_ = lastSleeper_ = nullptr;
    toWake_ = nullptr;
    onTheirWay_ = nullptr;
    deliveryWatches_ = nullptr;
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
  // A thread waiting in runUntil(), in the list of sleepers while it sleeps. A call that wakes
  // it takes it off the list, and signals it once the lock is released, so that it does not
  // wake only to wait for the lock.
  struct Sleeper {
    explicit Sleeper(const Want& wanted) : want(wanted) {}
    Want want;
    bool listed = false;
    Sleeper* previous = nullptr;
    Sleeper* next = nullptr;
    // What it was woken for: a post of `chosenId` and `chosenKind`, or room in the title of
    // `chosenId`, which it passes on when it leaves them unused. Woken so, it is on its way (in
    // onTheirWay_) until it has the lock again.
    enum class Chosen { kNot, kForPost, kForRoom };
    Chosen chosen = Chosen::kNot;
    uint32_t chosenId = 0;
    Kind chosenKind = Kind::kNumeric;
    Sleeper* nextOnItsWay = nullptr;
    // The wake-ups decided under the lock, and those signalled after it, where it sleeps. It is
    // listed again, or leaves, only when the two agree: no waker still holds it.
    uint32_t wakeUpsOwed = 0;
    // The signals count in steps of kOneSignal; kAsleep marks a sleeper in the system, which a
    // signal must wake there.
    static constexpr uint32_t kAsleep = 1;
    static constexpr uint32_t kOneSignal = 2;
    static uint32_t countOf(uint32_t signals) noexcept { return signals / kOneSignal; }
    std::atomic<uint32_t> signals{0};
    Sleeper* nextToWake = nullptr;  // in toWake_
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

  // Brings the watches up to date and decides which sleepers the call's change may concern, then
  // releases the lock and signals them. Without sleepers or watches that costs a few tests.
  void finishChange() noexcept RELEASE(lock_) {
    if (sleepers_ != nullptr || deliveryWatches_ != nullptr || loopWatches_.concerned(box_))
      noteChanges();
    Sleeper* wake = toWake_;
    toWake_ = nullptr;
    const bool makePageAhead = box_.queue.claimPageAhead();
    lock_.unlock();
    if (wake != nullptr) signal(wake);
    if (makePageAhead) supplyPageAhead();
  }
  // Makes the table's next page with the lock released, so that the post that needs it does not
  // hold up the others while the system supplies its memory, and hands it in.
  void supplyPageAhead() noexcept EXCLUDES(lock_);
  void startSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Sleeps, unlocked, until the sleeper's signals are no longer `signalled` or the deadline
  // passes.
  static void sleepUntilWoken(Sleeper& sleeper, uint32_t signalled,
                              Clock::time_point deadline) noexcept;
  // Takes the sleeper off the list if nobody did and returns false, or waits for the signal of
  // the call that did and returns true.
  bool finishSleeping(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Folds what every sleeper waits for into awaitedPosts_, awaitedRemovals_ and awaitedRoom_.
  void noteAwaited() noexcept REQUIRES(lock_);
  // One bit for each identifier modulo 64.
  static uint64_t bitOf(uint32_t id) noexcept { return uint64_t{1} << (id % 64); }
  // Updates the watches of what the changes logged since the last call touched, and picks the
  // sleepers that they may concern: every waiting take when a block is lifted or at shutdown,
  // every wait for a removal that happened, for a post the one sleeper that has waited longest for
  // it, and for room as many waiting posts as there is room. Then forgets the changes.
  void noteChanges() noexcept REQUIRES(lock_);
  void chooseSleepers(const ChangeLog& log) noexcept REQUIRES(lock_);
  // Takes the sleeper off the list.
  void unlist(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Takes the sleeper off the list and adds it to those signalled when the lock is released.
  void choose(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // choose() for a post or for room, which puts the sleeper on its way.
  void chooseOnItsWay(Sleeper& sleeper, Sleeper::Chosen why, uint32_t id, Kind kind) noexcept
      REQUIRES(lock_);
  // Chooses the first listed sleeper waiting for a post of `id` and `kind`, unless one chosen
  // for such a post is still on its way: that one passes the wake-up on when it leaves a message
  // behind, so a producer's posts wake the sleepers in a chain and the producer pays for the
  // first wake-up only.
  void chooseForPost(uint32_t id, Kind kind) noexcept REQUIRES(lock_);
  // Chooses up to as many waiting posts of `id` as its bound has room for, less those chosen
  // and on their way, longest waiting first.
  void chooseForRoom(uint32_t id) noexcept REQUIRES(lock_);
  // A sleeper woken for a post that leaves wakes the next one while messages of it are queued:
  // it may have taken another title's message, timed out or found a text too long. One woken
  // for room that leaves wakes more while room is left.
  void passOnWakeUp(Sleeper& sleeper) noexcept REQUIRES(lock_);
  // Signals each sleeper in the chain, with the lock released.
  static void signal(Sleeper* chain) noexcept;
  void startDeliveryWatch(DeliveryWatch& watch) noexcept REQUIRES(lock_);
  void stopDeliveryWatch(DeliveryWatch& watch) noexcept REQUIRES(lock_);
  // Forgets the log when nobody reads all of it (no sleeper, no delivery watch): it may hold older
  // calls' changes. Loop watches read only what each call's end clears.
  void forgetUnreadChanges() noexcept REQUIRES(lock_) {
    if (sleepers_ == nullptr && deliveryWatches_ == nullptr) box_.queue.forgetChanges();
  }

  const PageMemory& pages_;
  Lock lock_;
  // The listed sleepers, longest asleep first.
  Sleeper* sleepers_ GUARDED_BY(lock_) = nullptr;
  Sleeper* lastSleeper_ GUARDED_BY(lock_) = nullptr;
  // The sleepers chosen by the current call, signalled when it releases the lock.
  Sleeper* toWake_ GUARDED_BY(lock_) = nullptr;
  Sleeper* onTheirWay_ GUARDED_BY(lock_) = nullptr;
  DeliveryWatch* deliveryWatches_ GUARDED_BY(lock_) = nullptr;
  LoopWatches loopWatches_ GUARDED_BY(lock_);
  int sleeping_ GUARDED_BY(lock_) = 0;
  bool unloading_ GUARDED_BY(lock_) = false;
  uint64_t wakeUpsSent_ GUARDED_BY(lock_) = 0;
  // The bits of the identifiers that sleepers wait for, by what they wait for: a change whose
  // bit is clear concerns none of them, and the list of sleepers is not walked.
  uint64_t awaitedPosts_[2] GUARDED_BY(lock_) = {0, 0};  // by Kind
  uint64_t awaitedRemovals_ GUARDED_BY(lock_) = 0;
  uint64_t awaitedRoom_ GUARDED_BY(lock_) = 0;
  // The switches as the sleepers last saw them: lifting the block or shutting down concerns
  // every waiting take.
  Switches switchesSeen_ GUARDED_BY(lock_);
  // The queue and its switches, with the change log that tells whom to wake.
  Postbox box_ GUARDED_BY(lock_);
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCKED_POSTBOX_H_
