// A thread's place to sleep until another signals it, the one way every waiter here sleeps (the
// lock's and the waiting forms'): a word that counts the signals sent, with a bit that marks its
// thread as asleep in the system, so that a signal costs a system call (futex, WakeByAddress) only
// when the thread really sleeps there. The thread first looks at the word for a while, if asked.
#ifndef POSTBOX_SYNC_PARKER_H_
#define POSTBOX_SYNC_PARKER_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace postbox::internal {

// What a thread does between two looks at something another thread will change: a pause that
// leaves the core to its other hardware thread and spares the memory system.
inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Parker {
 public:
  using Clock = std::chrono::steady_clock;

  // The signals sent so far. What a signaller wrote before its signal is seen after it.
  uint32_t signals() const noexcept { return word_.load(std::memory_order_acquire) / kOneSignal; }

  // Whether its thread sleeps in the system now, rather than looking at the word.
  bool asleep() const noexcept { return (word_.load(std::memory_order_relaxed) & kAsleep) != 0; }

  // Returns once the signals are no longer `seen`, or at `deadline` (Clock::time_point::max():
  // never), looking without sleeping until `spinUntil` first.
  void waitPast(uint32_t seen, Clock::time_point deadline,
                Clock::time_point spinUntil = Clock::time_point::min()) noexcept {
    spinUntil = std::min(spinUntil, deadline);
    while (signals() == seen) {
      if (Clock::now() >= spinUntil) break;
      relax();
    }
    while (signals() == seen) {
      std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max();
      if (deadline != Clock::time_point::max()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return;
        timeout = deadline - now;
      }
      // Marked as asleep in the same word as its signals: a signaller sees the mark, or the
      // sleeper sees the signal.
      uint32_t awake = seen * kOneSignal;
      if (!word_.compare_exchange_strong(awake, awake | kAsleep) && awake / kOneSignal != seen) {
        return;
      }
      platform::waitOnWord(word_, seen * kOneSignal | kAsleep, timeout);
    }
  }

  // Signals the parker's thread. Once the word has changed, that thread may return and the parker
  // end: it is woken by the word's address alone.
  static void signal(Parker& parker) noexcept {
    std::atomic<uint32_t>& word = parker.word_;
    uint32_t before = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(before, (before + kOneSignal) & ~kAsleep)) {
    }
    if ((before & kAsleep) != 0) platform::wakeOneOnWord(&word);
  }

 private:
  // The signals count in steps of kOneSignal; kAsleep marks a thread asleep in the system.
  static constexpr uint32_t kAsleep = 1;
  static constexpr uint32_t kOneSignal = 2;
  std::atomic<uint32_t> word_{0};
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_PARKER_H_
