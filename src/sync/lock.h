// The lock around the postbox: a mutex whose uncontended lock and unlock are one atomic
// instruction each, inline in every call. A thread that finds it held looks at it for about the
// length of one or two operations, then joins a queue of waiters. Only the first in the queue goes
// on looking at the lock; the others look at a word of their own and then sleep on it, so that
// waiting threads neither fight over the lock's cache line nor are woken in a herd. Each first
// wakes the waiter behind it early, so that it is looking by the time its turn comes. A thread
// that comes back for the lock while it is free takes it at once, ahead of the queue: one thread
// can then run many calls in a row with the record in its cache, and a post that waits leaves the
// lock to such a run (Turn) where a take does not, so that consumers keep up. The first waiter,
// when it has looked in vain for a while, sleeps too. While the lock is busy with a run, it naps:
// it sleeps for a few microseconds that no unlock cuts short, so that the thread running pays no
// wake-up at each unlock and keeps the record in its cache, unless that thread is about to sleep
// itself (wakeNappingWaiter). Past a third of a millisecond it sleeps until an unlock wakes it,
// handing it the lock if it has waited a millisecond or more, so no thread loses the race for
// long.
#ifndef POSTBOX_SYNC_LOCK_H_
#define POSTBOX_SYNC_LOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sync/parker.h"
#include "sync/thread_annotations.h"

namespace postbox::internal {

class CAPABILITY("mutex") Lock {
 public:
  // What a thread that finds the lock held does when it sees it freed by threads running calls
  // back to back (several holds begun between two of its looks): takes it at once, or watches it
  // for a moment first and leaves it to them if one takes it again meanwhile. Leaving it keeps the
  // record in the cache of the thread running; a post leaves it, a take does not, so that a
  // consumer gets the lock between its producer's posts and keeps up.
  enum class Turn { kTakeAtOnce, kLeaveToRuns };

  void lock(Turn turn = Turn::kTakeAtOnce) noexcept ACQUIRE() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lockContended(turn);
    }
    holds_.store(holds_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }

  void unlock() noexcept RELEASE() {
    uint32_t expected = kHeld;
    // Failing, it sees what the first waiter wrote before it set kFirstAsleep.
    if (!state_.compare_exchange_strong(expected, 0, std::memory_order_release,
                                        std::memory_order_acquire)) {
      unlockContended();
    }
  }

  // For a holder about to sleep until another thread's call wakes it: a first waiter napping is
  // woken now, where it would find the lock free only at its nap's end.
  void wakeNappingWaiter() noexcept REQUIRES(this) {
    // While the lock is held the napper cannot leave the queue, so its record lives on.
    if (napping_.load(std::memory_order_acquire)) {
      Parker::signal(first_.load(std::memory_order_relaxed)->parker);
    }
  }

  // How many times an unlock has handed the lock to a sleeper that had starved, how many waiters
  // were woken early, how many naps a holder cut short, whether the first waiter sleeps or naps,
  // and who queued last: what tests look at.
  uint64_t handOversForTest() const noexcept { return handOvers_.load(std::memory_order_relaxed); }
  uint64_t earlyWakeUpsForTest() const noexcept {
    return earlyWakeUps_.load(std::memory_order_relaxed);
  }
  uint64_t napsCutShortForTest() const noexcept {
    return napsCutShort_.load(std::memory_order_relaxed);
  }
  bool hasSleepersForTest() const noexcept {
    return (state_.load(std::memory_order_relaxed) & kFirstAsleep) != 0;
  }
  bool hasNapperForTest() const noexcept { return napping_.load(std::memory_order_relaxed); }
  // The last thread to have queued, as an address that differs from thread to thread.
  const void* lastWaiterForTest() const noexcept { return last_.load(std::memory_order_relaxed); }

  // Around fork(): holdForFork() takes the lock, so that no thread is half-way through a call
  // when the process is copied; the parent then releases it as usual, and the child, whose other
  // threads are gone, starts over with a free lock and an empty queue.
  void holdForFork() noexcept ACQUIRE();
  void releaseAfterFork() noexcept RELEASE();
  void resetInChild() noexcept RELEASE();

 private:
  using Clock = std::chrono::steady_clock;

  // The bits of state_.
  static constexpr uint32_t kHeld = 1;
  // The first waiter sleeps, and the unlock signals it. Set only while the lock is held.
  static constexpr uint32_t kFirstAsleep = 2;

  // A thread in the queue of waiters, on its own stack.
  struct Waiter {
    std::atomic<Waiter*> next{nullptr};
    Clock::time_point since;  // when it joined the queue
    // It gets one signal when it becomes first and, marked wokenEarly before it, at most one
    // early wake-up. An unlock that hands it the lock sets handedOver before its signal.
    std::atomic<bool> wokenEarly{false};
    bool handedOver = false;
    Parker parker;
  };

  void lockContended(Turn turn) noexcept;
  void unlockContended() noexcept;
  // Looks at the lock until it takes it (true) or `spinFor` has passed; then *runSeen, when not
  // null, tells whether a run of holds began meanwhile.
  bool spinForTheLock(Turn turn, std::chrono::nanoseconds spinFor,
                      bool* runSeen = nullptr) noexcept;
  // Whether the lock, free with `holds` begun so far, stays free for a moment, nobody taking it.
  bool staysFree(uint32_t holds) const noexcept;
  // For the first waiter about to sleep: sets kFirstAsleep while the lock is held (true), or
  // takes the lock if it is free (false).
  bool markAsleepUnlessFree() noexcept;
  // Waits until `me` is first in the queue; `seen` is its parker's count from before it queued.
  static void waitToBeFirst(Waiter& me, uint32_t seen) noexcept;
  // Leaves the queue, which `me` leads and whose lock it now holds: the next waiter is first.
  void passTheLead(Waiter& me) noexcept;

  std::atomic<uint32_t> state_{0};
  // The holds begun so far, counted by each holder on the lock's own line (wrapping): what tells
  // a waiter that threads take the lock again and again.
  std::atomic<uint32_t> holds_{0};
  std::atomic<Waiter*> last_{nullptr};  // the queue's last waiter, or null
  // The first waiter, set before it sleeps or naps: what the unlock that sees kFirstAsleep
  // signals, and wakeNappingWaiter() while napping_ is set.
  std::atomic<Waiter*> first_{nullptr};
  std::atomic<bool> napping_{false};
  std::atomic<uint64_t> handOvers_{0};
  std::atomic<uint64_t> earlyWakeUps_{0};
  std::atomic<uint64_t> napsCutShort_{0};
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCK_H_
