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
    return (state_.load(std::memory_order_relaxed) & kFirstAsleep) != 0;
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
  // The first waiter sleeps: the unlock signals it (set only while the lock is held).
  static constexpr uint32_t kFirstAsleep = 2;

  // A thread waiting for the lock, on its own stack, in the queue of waiters. Only the first in
  // the queue looks at state_; the others look at their own parker, which the one ahead of them
  // signals when they become first (and once before, when it becomes first itself and finds them
  // asleep, so that they are looking by the time their turn comes).
  struct Waiter {
    std::atomic<Waiter*> next{nullptr};
    Clock::time_point since;  // when it joined the queue
    // Set before the signal it explains: it was woken early, or handed the lock by an unlock.
    std::atomic<bool> wokenEarly{false};
    bool handedOver = false;
    Parker parker;
  };

  void lockContended() noexcept;
  void unlockContended() noexcept;
  // Waits until `me` is first in the queue; `seen` is its parker's count before it was queued.
  static void waitToBeFirst(Waiter& me, uint32_t seen) noexcept;
  // Spins until the lock is taken (true) or the spin's time is up.
  bool spinForTheLock() noexcept;
  // Leaves the queue, which `me` leads and whose lock it holds: the next waiter becomes first.
  void passTheLead(Waiter& me) noexcept;

  std::atomic<uint32_t> state_{0};
  std::atomic<Waiter*> last_{nullptr};   // the queue's last waiter, or null
  std::atomic<Waiter*> first_{nullptr};  // its first, once that one may sleep on state_
  std::atomic<uint64_t> handOvers_{0};
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOCK_H_
