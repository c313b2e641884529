#include "sync/lock.h"

#include <algorithm>

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// An operation holds the lock for well under a microsecond, so a thread that finds it held looks
// again for about the length of one or two of them before it sleeps: sleeping and being woken
// costs far more than that, and spinning longer only burns a core that a holder or a worker could
// use. The spin is measured on the clock, not counted in pauses, whose length differs tenfold
// between processors.
constexpr std::chrono::nanoseconds kSpinFor{1500};
// The longest pause between two looks, in pause instructions.
constexpr unsigned kMostPausesBetweenLooks = 16;
// A sleeper that has waited this long is handed the lock at the next unlock.
constexpr std::chrono::milliseconds kHandOverAfter{1};

}  // namespace

void Lock::lockContended() noexcept {
  Sleeper me;
  bool woken = false;  // a wake-up to try again, which owns kWaking until it takes or sleeps
  for (;;) {
    if (spinForTheLock(woken)) return;
    const uint32_t seen = me.parker.signals();  // before an unlock can find it queued
    if (!queueUnlessFree(me, woken)) return;
    me.parker.waitPast(seen, Clock::time_point::max());
    if (me.wakeUp == Sleeper::WakeUp::kHandedOver) return;
    woken = true;
  }
}

bool Lock::spinForTheLock(bool woken) noexcept {
  const uint32_t clearedOnTaking = woken ? kWaking : 0;
  const Clock::time_point until = Clock::now() + kSpinFor;
  for (unsigned pauses = 1;; pauses = std::min(pauses * 2, kMostPausesBetweenLooks)) {
    uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & kHandingOver) != 0) return false;  // it goes to the sleepers: join them
    if ((state & kHeld) == 0) {
      if (state_.compare_exchange_weak(state, (state | kHeld) & ~clearedOnTaking,
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
        return true;
      }
      continue;
    }
    // Looks spaced out more and more leave the holder the lock's cache line.
    for (unsigned pause = 0; pause < pauses; ++pause) relax();
    if (Clock::now() >= until) return false;
  }
}

bool Lock::queueUnlessFree(Sleeper& me, bool woken) noexcept {
  const uint32_t clearedOnSleeping = woken ? kWaking : 0;
  MutexLock queued(queueMutex_);
  uint32_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & (kHeld | kHandingOver)) == 0) {
      if (state_.compare_exchange_weak(state, (state | kHeld) & ~clearedOnSleeping,
                                       std::memory_order_acquire, std::memory_order_relaxed)) {
        return false;
      }
      continue;
    }
    // Setting kSleepers while the lock is held makes its unlock take the slow way, which finds
    // this thread in the queue: no wake-up is lost.
    if (state_.compare_exchange_weak(state, (state | kSleepers) & ~clearedOnSleeping,
                                     std::memory_order_relaxed, std::memory_order_relaxed)) {
      break;
    }
  }
  if (!woken) {
    me.since = Clock::now();
    queue_.pushBack(me);
  } else {
    queue_.pushFront(me);
  }
  return true;
}

void Lock::unlockContended() noexcept {
  uint32_t state = state_.load(std::memory_order_relaxed);
  // With nobody asleep, or a woken thread already on its way, the lock is simply released.
  while ((state & kHandingOver) == 0 && ((state & kSleepers) == 0 || (state & kWaking) != 0)) {
    if (state_.compare_exchange_weak(state, state & ~kHeld, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  Sleeper* sleeper = nullptr;
  bool handOver = false;
  {
    MutexLock queued(queueMutex_);
    sleeper = &queue_.popFront();
    // While this thread holds the lock and the queue's mutex, nobody else changes the state:
    // takers wait for kHeld to clear, sleepers for the queue.
    state = state_.load(std::memory_order_relaxed);
    const bool starved = Clock::now() - sleeper->since >= kHandOverAfter;
    handOver = starved || (state & kHandingOver) != 0;
    uint32_t next = !queue_.empty() ? kSleepers : 0;
    if (handOver) {
      handOvers_.fetch_add(1, std::memory_order_relaxed);
      // Handing over goes on while those handed the lock had starved for it.
      next |= kHeld | (state & kWaking) | (starved && !queue_.empty() ? kHandingOver : 0);
    } else {
      next |= kWaking;
    }
    state_.store(next, std::memory_order_release);
  }
  // Once signalled the sleeper may return and its stack be reused: the signal needs only the
  // parker's address.
  sleeper->wakeUp = handOver ? Sleeper::WakeUp::kHandedOver : Sleeper::WakeUp::kTryAgain;
  Parker::signal(sleeper->parker);
}

void Lock::holdForFork() noexcept {
  lock();
  queueMutex_.lock();
}

void Lock::releaseAfterFork() noexcept {
  queueMutex_.unlock();
  unlock();
}

void Lock::resetInChild() noexcept {
  queueMutex_.unlock();
  // The sleepers were threads of the parent, which are not in the child.
  queue_.clear();
  state_.store(0, std::memory_order_relaxed);
}

}  // namespace postbox::internal
