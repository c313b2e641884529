#include "sync/lock.h"

#include <algorithm>

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// An operation holds the lock for well under a microsecond, so a thread that finds it held looks
// again for about the length of one or two of them before it queues, and each waiter looks at its
// own word as long again before it sleeps: sleeping and being woken costs far more than that, and
// spinning longer only burns a core that a holder or a worker could use. The spin is measured on
// the clock, not counted in pauses, whose length differs tenfold between processors.
constexpr std::chrono::nanoseconds kSpinFor{1500};
// The first waiter has looked that long already: before each nap or sleep it looks for a third as
// long, so that a waiter beside a run of calls spends little of the run looking.
constexpr std::chrono::nanoseconds kFirstWaiterSpinFor{500};
// The longest pause between two looks, in pause instructions.
constexpr unsigned kMostPausesBetweenLooks = 16;
// Holds begun between two looks of a waiter (or during a first waiter's whole look, before it naps)
// that tell it threads run calls back to back, and how long a waiter that leaves the lock to them
// watches it, in pause instructions: longer than such a thread stays away between two calls,
// short beside the spin.
constexpr uint32_t kHoldsOfARun = 3;
constexpr unsigned kPausesWatchingARun = 16;
// A first waiter that saw a run of holds begin during its spin naps for kNap (plus the system's
// timer slack, some 50 microseconds on Linux) until it has waited kNapUntilWaited in all: long
// beside a change of holder, which moves the record from core to core, short beside the
// hand-over below.
constexpr std::chrono::microseconds kNap{5};
constexpr std::chrono::microseconds kNapUntilWaited{300};
// A first waiter asleep that has waited this long is handed the lock at the next unlock.
constexpr std::chrono::milliseconds kHandOverAfter{1};

}  // namespace

void Lock::lockContended(Turn turn) noexcept {
  if (spinForTheLock(turn, kSpinFor)) return;
  Waiter me;
  me.since = Clock::now();
  const uint32_t seen = me.parker.signals();  // before the one ahead can find it queued
  if (Waiter* ahead = last_.exchange(&me, std::memory_order_acq_rel); ahead != nullptr) {
    ahead->next.store(&me, std::memory_order_release);
    waitToBeFirst(me, seen);
  }
  // The next waiter, if it sleeps, is woken now (while this one waits) rather than when its
  // turn comes, when the lock would wait for it.
  if (Waiter* next = me.next.load(std::memory_order_acquire);
      next != nullptr && next->parker.asleep()) {
    next->wokenEarly.store(true, std::memory_order_release);
    earlyWakeUps_.fetch_add(1, std::memory_order_relaxed);
    Parker::signal(next->parker);
  }
  for (bool runSeen = false; !spinForTheLock(turn, kFirstWaiterSpinFor, &runSeen);) {
    const uint32_t signals = me.parker.signals();
    first_.store(&me, std::memory_order_relaxed);  // published by napping_ or the sleep's mark
    if (runSeen && platform::briefTimedWaits() && Clock::now() - me.since < kNapUntilWaited) {
      // A thread runs calls back to back: waking this one at each unlock would cost it a call
      // into the system, and the lock a change of holder, every few microseconds.
      napping_.store(true, std::memory_order_release);
      me.parker.waitPast(signals, Clock::now() + kNap);
      napping_.store(false, std::memory_order_relaxed);
      if (me.parker.signals() != signals) napsCutShort_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (!markAsleepUnlessFree()) break;  // it took the lock
    me.parker.waitPast(signals, Clock::time_point::max());
    if (me.handedOver) break;
  }
  passTheLead(me);
}

bool Lock::spinForTheLock(Turn turn, std::chrono::nanoseconds spinFor, bool* runSeen) noexcept {
  const Clock::time_point until = Clock::now() + spinFor;
  const uint32_t holdsBefore = holds_.load(std::memory_order_relaxed);
  uint32_t holdsSeen = holdsBefore;
  for (unsigned pauses = 1;; pauses = std::min(pauses * 2, kMostPausesBetweenLooks)) {
    if (state_.load(std::memory_order_relaxed) == 0) {
      const uint32_t holds = holds_.load(std::memory_order_relaxed);
      const bool run = holds - holdsSeen >= kHoldsOfARun;
      holdsSeen = holds;
      uint32_t free = 0;
      if ((turn == Turn::kTakeAtOnce || !run || staysFree(holds)) &&
          state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
        return true;
      }
    }
    // Looks spaced out more and more leave the holder the lock's cache line.
    for (unsigned pause = 0; pause < pauses; ++pause) relax();
    if (Clock::now() >= until) {
      if (runSeen != nullptr) {
        *runSeen = holds_.load(std::memory_order_relaxed) - holdsBefore >= kHoldsOfARun;
      }
      return false;
    }
  }
}

bool Lock::staysFree(uint32_t holds) const noexcept {
  for (unsigned pause = 0; pause < kPausesWatchingARun; ++pause) relax();
  // A hold begun and ended meanwhile counted itself before its unlock, which this load sees.
  return state_.load(std::memory_order_acquire) == 0 &&
         holds_.load(std::memory_order_relaxed) == holds;
}

bool Lock::markAsleepUnlessFree() noexcept {
  uint32_t state = state_.load(std::memory_order_relaxed);
  for (;;) {
    if (state == 0) {
      if (state_.compare_exchange_weak(state, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return false;
      }
      continue;
    }
    // With kFirstAsleep set, the unlock takes the slow way, which signals this thread.
    if (state_.compare_exchange_weak(state, state | kFirstAsleep, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
}

void Lock::waitToBeFirst(Waiter& me, uint32_t seen) noexcept {
  for (uint32_t looked = seen;;) {
    me.parker.waitPast(looked, Clock::time_point::max(), Clock::now() + kSpinFor);
    looked = me.parker.signals();
    // Its early wake-up, if any, is marked before it is sent, and sent before the signal to lead.
    const uint32_t signalsOnceFirst = me.wokenEarly.load(std::memory_order_acquire) ? 2 : 1;
    if (looked - seen == signalsOnceFirst) return;
  }
}

void Lock::passTheLead(Waiter& me) noexcept {
  Waiter* next = me.next.load(std::memory_order_acquire);
  if (next == nullptr) {
    Waiter* expected = &me;
    if (last_.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return;  // nobody behind it
    }
    // A thread is joining behind it and has yet to link itself.
    while ((next = me.next.load(std::memory_order_acquire)) == nullptr) relax();
  }
  // Once signalled the next may return and its stack be reused: the signal needs only the
  // parker's address.
  Parker::signal(next->parker);
}

void Lock::unlockContended() noexcept {
  // kFirstAsleep is set: the first waiter sleeps. While the lock is held only that waiter
  // changes state_, and it sleeps: takers wait for the lock to be free, the others for their turn.
  Waiter* first = first_.load(std::memory_order_relaxed);
  if (Clock::now() - first->since >= kHandOverAfter) {
    handOvers_.fetch_add(1, std::memory_order_relaxed);
    first->handedOver = true;
    state_.store(kHeld, std::memory_order_release);
  } else {
    state_.store(0, std::memory_order_release);
  }
  Parker::signal(first->parker);
}

void Lock::holdForFork() noexcept { lock(); }

void Lock::releaseAfterFork() noexcept { unlock(); }

void Lock::resetInChild() noexcept {
  // The waiters were threads of the parent, which are not in the child.
  last_.store(nullptr, std::memory_order_relaxed);
  first_.store(nullptr, std::memory_order_relaxed);
  napping_.store(false, std::memory_order_relaxed);
  state_.store(0, std::memory_order_relaxed);
}

}  // namespace postbox::internal
