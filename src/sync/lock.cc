#include "sync/lock.h"

#include <new>

namespace postbox::internal {
namespace {

// Every operation holds the lock for well under a microsecond, so a thread that finds it held
// first looks again a few times, with growing pauses, before it sleeps: sleeping and being woken
// costs far more, and under contention the lock would otherwise pass between threads only through
// the scheduler. 16 looks, each after twice as many pauses as the one before up to 256: a few
// thousand pauses in all, tens of microseconds.
constexpr int kPatience = 16;
constexpr int kLongestPauseShift = 8;

void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

void Lock::lockContended() noexcept {
  for (int attempt = 0; attempt < kPatience; ++attempt) {
    const int pauses = attempt < kLongestPauseShift ? 1 << attempt : 1 << kLongestPauseShift;
    for (int pause = 0; pause < pauses; ++pause) relax();
    int expected = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  // Taking the lock in this state makes its unlock wake the next sleeper, if there is one.
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    std::unique_lock<std::mutex> sleeping(sleepMutex_);
    freed_.wait(sleeping,
                [this] { return state_.load(std::memory_order_relaxed) != kHeldWithSleepers; });
  }
}

void Lock::holdForFork() noexcept {
  lock();
  sleepMutex_.lock();
}

void Lock::releaseAfterFork() noexcept {
  sleepMutex_.unlock();
  unlock();
}

void Lock::resetInChild() noexcept {
  sleepMutex_.unlock();
  // Threads of the parent that slept on it are not in the child: a fresh one has no such waiters.
  new (&freed_) std::condition_variable();
  state_.store(kFree, std::memory_order_relaxed);
}

void Lock::wakeSleeper() noexcept {
  { std::lock_guard<std::mutex> serialised(sleepMutex_); }
  freed_.notify_one();
}

}  // namespace postbox::internal
