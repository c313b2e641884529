// The lock around the postbox: a mutex whose uncontended lock and unlock are one atomic
// instruction each, inline in every call. Under contention a thread spins for about the length of
// one or two operations and then sleeps in a queue of its own, costing no CPU; an unlock wakes at
// most one sleeper at a time. A thread that has waited a millisecond or more is handed the lock
// directly at the next unlock, and until the queue is past such threads no newcomer may take it
// ahead of them, so no thread loses the race for long.
#ifndef POSTBOX_SYNC_LOCK_H_
#define POSTBOX_SYNC_LOCK_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "sync/intrusive_list.h"
#include "sync/mutex.h"
#include "sync/parker.h"
#include "sync/thread_annotations.h"

namespace postbox::internal {

class CAPABILITY("mutex") Lock {
 public:
  void lock() noexcept ACQUIRE() {
    uint32_t expected = 0;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      lockContended();
    }
  }

  void unlock() noexcept RELEASE() {
    uint32_t expected = kHeld;
    if (!state_.compare_exchange_strong(expected, 0, std::memory_order_release,
                                        std::memory_order_relaxed)) {
      unlockContended();
    }
  }

  // How many times an unlock has handed the lock to a sleeper that had starved, and whether a
  // thread sleeps in the queue: what tests look at.
  uint64_t handOversForTest() const noexcept { return handOvers_.load(std::memory_order_relaxed); }
  bool hasSleepersForTest() const noexcept {
    return (state_.load(std::memory_order_relaxed) & kSleepers) != 0;
  }

  // Around fork(): holdForFork() takes the lock and every lock inside it, so that no thread is
  // half-way through them when the process is copied; the parent then releases them as usual,
  // and the child, whose other threads are gone, starts over with a free lock and no sleepers.
  void holdForFork() noexcept ACQUIRE();
  void releaseAfterFork() noexcept RELEASE();
  void resetInChild() noexcept RELEASE();

 private:
  using Clock = std::chrono::steady_clock;

  // The bits of state_.
  static constexpr uint32_t kHeld = 1;
  // Threads sleep in the queue of sleepers.
  static constexpr uint32_t kSleepers = 2;
  // A sleeper has been woken to try again and has not yet taken the lock or gone back to sleep:
  // an unlock need not wake another.
  static constexpr uint32_t kWaking = 4;
  // The lock passes from each holder to the first sleeper: nobody else may take it.
  static constexpr uint32_t kHandingOver = 8;

  // A thread asleep in the queue, on its own stack until it is woken.
  struct Sleeper {
    ListLink<Sleeper> inQueue;
    Clock::time_point since;  // when it first went to sleep for this lock()
    // What the unlock that dequeued it tells it, written before it signals the parker.
    enum class WakeUp { kTryAgain, kHandedOver };
    WakeUp wakeUp = WakeUp::kTryAgain;
    Parker parker;
  };

  void lockContended() noexcept;
  void unlockContended() noexcept;
  // Spins until the lock is taken (true) or the spin's time is up. `woken`: the caller was woken
  // to try again, and clears kWaking when it takes the lock.
  bool spinForTheLock(bool woken) noexcept;
  // Queues `me` (at the front when `woken`, clearing kWaking), unless the lock is free to take,
  // and then takes it (false).
  bool queueUnlessFree(Sleeper& me, bool wokenBefore) noexcept;

  std::atomic<uint32_t> state_{0};
  std::atomic<uint64_t> handOvers_{0};
  // The sleepers, first to be woken first; a thread woken to try again that must sleep again
  // goes back to the front, so that its wait keeps counting.
  Mutex queueMutex_;
  IntrusiveList<Sleeper, &Sleeper::inQueue> queue_ GUARDED_BY(queueMutex_);
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCK_H_
