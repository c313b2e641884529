// The postbox's lock excludes whether a caller gets it at once, after spinning, after sleeping or
// when handed it, and wakes every sleeper: a lost wake-up would leave a thread asleep and the test
// hanging.
#include "sync/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// Half the threads take it as posts do, leaving it to threads that take it again and again.
Lock::Turn turnOf(int thread) {
  return thread % 2 == 0 ? Lock::Turn::kTakeAtOnce : Lock::Turn::kLeaveToRuns;
}

TEST(Lock, ExcludesAndWakesEveryCallerWhetherItSpinsOrSleeps) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  Lock lock;
  int64_t counter = 0;  // a broken lock loses some of these read-modify-writes
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        lock.lock(turnOf(t));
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
// are woken to try again and are handed the lock, and those that leave it to runs of holds watch
// it freed between them; a lock taken twice or a wake-up lost shows as a wrong count or a hang.
TEST(Lock, ExcludesWithMoreThreadsThanCoresTakingItAgainAndAgain) {
  const int threads = static_cast<int>(std::thread::hardware_concurrency()) + 4;
  constexpr int kRounds = 20000;
  Lock lock;
  int64_t counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        lock.lock(turnOf(t));
        counter = counter + 1;
        lock.unlock();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(counter, int64_t{threads} * kRounds);
}

// A thread that has slept in the lock's queue for over a millisecond is handed the lock by the
// next unlock, so that a holder that takes it again at once cannot keep it from the sleeper for
// ever: here the holder unlocks and locks again, and the sleeper must have had it in between.
TEST(Lock, ASleeperThatHasWaitedAMillisecondIsHandedTheLock) {
  Lock lock;
  std::atomic<int> turns{0};  // whose turn it was, in order: 1 the holder's, 2 the sleeper's
  std::vector<int> order;
  lock.lock();
  std::thread sleeper([&] {
    turns.fetch_add(1);  // about to wait: it spins, queues first and, looking in vain, sleeps
    lock.lock();
    order.push_back(2);
    lock.unlock();
  });
  while (turns.load() == 0) std::this_thread::yield();
  // Beside one long hold the sleeper never naps: no run of holds would suffer its wake-ups.
  bool napped = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!lock.hasSleepersForTest() && std::chrono::steady_clock::now() < giveUp) {
    napped = napped || lock.hasNapperForTest();
    std::this_thread::yield();
  }
  EXPECT_TRUE(lock.hasSleepersForTest());
  EXPECT_FALSE(napped);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // asleep for over 1 ms
  order.push_back(1);
  lock.unlock();
  lock.lock();  // at once again: the sleeper was handed the lock first
  order.push_back(1);
  lock.unlock();
  sleeper.join();
  // The holder may then have been handed the lock in turn, if the sleeper kept it a millisecond.
  EXPECT_GE(lock.handOversForTest(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
}

// A thread that leaves the lock to runs of holds still gets it, again and again, from a thread
// that takes it again and again for ever: between two of its holds, or asleep in the queue and
// handed the lock after a millisecond. Without either the runner would keep it until it gave up.
TEST(Lock, AThreadLeavingTheLockToARunStillGetsIt) {
  constexpr int kTimes = 20;
  Lock lock;
  std::atomic<bool> running{false};
  std::atomic<bool> done{false};
  bool runnerGaveUp = false;
  std::thread runner([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load()) {
      if (std::chrono::steady_clock::now() >= giveUp) {
        runnerGaveUp = true;
        break;
      }
      for (int i = 0; i < 100; ++i) {
        lock.lock();
        lock.unlock();
      }
      running.store(true);
    }
  });
  while (!running.load()) std::this_thread::yield();
  for (int time = 0; time < kTimes; ++time) {
    lock.lock(Lock::Turn::kLeaveToRuns);
    lock.unlock();
  }
  done.store(true);
  runner.join();
  EXPECT_FALSE(runnerGaveUp);
}

// A first waiter that finds the lock busy with a run of holds naps rather than sleeping until the
// next unlock; a holder about to sleep wakes it. Here a thread that leaves the lock to runs takes
// it again and again beside one that runs holds, waking the other whenever it finds it napping,
// until one of those wake-ups has cut a nap short. A napper lost, or woken while another holds
// the lock and taking it too, shows as a hang or a wrong count.
TEST(Lock, AWaiterNapsBesideARunAndAHolderAboutToSleepWakesIt) {
  if (!platform::briefTimedWaits()) GTEST_SKIP() << "timed waits here last a millisecond or more";
  Lock lock;
  int64_t counter = 0;
  std::atomic<bool> done{false};
  std::atomic<int64_t> waiterHolds{0};
  std::thread waiter([&] {
    while (!done.load()) {
      lock.lock(Lock::Turn::kLeaveToRuns);
      ++counter;
      lock.unlock();
      waiterHolds.fetch_add(1);
    }
  });
  bool sawNapper = false;
  int64_t runnerHolds = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lock.napsCutShortForTest() == 0 && std::chrono::steady_clock::now() < giveUp) {
    for (int i = 0; i < 100; ++i, ++runnerHolds) {
      lock.lock();
      ++counter;
      if (lock.hasNapperForTest()) {
        sawNapper = true;
        lock.wakeNappingWaiter();
      }
      lock.unlock();
    }
  }
  done.store(true);
  waiter.join();
  EXPECT_TRUE(sawNapper);
  EXPECT_GE(lock.napsCutShortForTest(), 1u);
  EXPECT_FALSE(lock.hasNapperForTest());
  EXPECT_EQ(counter, runnerHolds + waiterHolds.load());
}

// Threads that queue for the lock one after another get it in that order: the queue neither
// loses nor reorders them, whether each waits looking at its word or asleep. A waiter asleep
// behind one that becomes first is woken early, to be looking when its turn comes.
TEST(Lock, QueuedWaitersTakeTheLockInTheOrderTheyQueued) {
  constexpr int kWaiters = 5;
  Lock lock;
  std::vector<int> order;
  lock.lock();
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    const void* lastBefore = lock.lastWaiterForTest();
    waiters.emplace_back([&, i] {
      lock.lock();
      order.push_back(i);
      lock.unlock();
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lock.lastWaiterForTest() == lastBefore && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::yield();
    }
    if (lock.lastWaiterForTest() == lastBefore) {
      ADD_FAILURE() << "waiter " << i << " never queued";
      break;
    }
    // Some wait asleep by the time the lock is free, some still looking at their words.
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  lock.unlock();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  // Waiter 2 queued milliseconds before waiter 1 became first, and slept by then.
  EXPECT_GE(lock.earlyWakeUpsForTest(), 1u);
}

}  // namespace
}  // namespace postbox::internal
