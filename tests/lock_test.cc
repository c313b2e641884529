// The postbox's lock excludes whether a caller gets it at once, after spinning, after sleeping or
// when handed it, and wakes every sleeper: a lost wake-up would leave a thread asleep and the test
// hanging.
#include "sync/lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace postbox::internal {
namespace {

TEST(Lock, ExcludesAndWakesEveryCallerWhetherItSpinsOrSleeps) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  Lock lock;
  int64_t counter = 0;  // a broken lock loses some of these read-modify-writes
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        lock.lock();
        const int64_t seen = counter;
        // Now and then the holder keeps the lock long enough for the others to stop spinning
        // and sleep.
        if (round % 500 == t) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        counter = seen + 1;
        lock.unlock();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

// More threads than cores, each taking the lock again at once: threads spin, give up and sleep,
// are woken to try again and are handed the lock; a lock taken twice or a wake-up lost shows as a
// wrong count or a hang.
TEST(Lock, ExcludesWithMoreThreadsThanCoresTakingItAgainAndAgain) {
  const int threads = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  constexpr int kRounds = 20000;
  Lock lock;
  int64_t counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        lock.lock();
        counter = counter + 1;
        lock.unlock();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(counter, int64_t{threads} * kRounds);
}

}  // namespace
}  // namespace postbox::internal
