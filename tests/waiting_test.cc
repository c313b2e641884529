#include <atomic>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox {
namespace {

// Long enough that a waiter woken only by its deadline fails the test instead of passing late.
constexpr uint32_t kNever = 60000;

// Returns once `count` threads are asleep waiting, or fails after a bounded number of looks.
void untilWaiting(LockedPostbox& shared, int count) {
  for (int look = 0; look < 1000000 && shared.waiting() != count; ++look) std::this_thread::yield();
  ASSERT_EQ(shared.waiting(), count);
}

TEST(Waiting, TriesOnceWithoutATimeout) {
  LockedPostbox shared;
  uint32_t p1 = 0;
  EXPECT_FALSE(waitTake(shared, "absent", &p1, nullptr, nullptr, 0));
  shared.run([](Postbox& box) { return post(box, "present", 7, 0, 0); });
  EXPECT_TRUE(waitTake(shared, "present", &p1, nullptr, nullptr, 0));
  EXPECT_EQ(p1, 7u);
}

TEST(Waiting, NullTitleOrBufferFailsAtOnce) {
  LockedPostbox shared;
  char buffer[4];
  EXPECT_FALSE(waitTake(shared, nullptr, nullptr, nullptr, nullptr, kNever));
  EXPECT_FALSE(waitTakeText(shared, nullptr, buffer, sizeof buffer, nullptr, kNever));
  EXPECT_FALSE(waitTakeText(shared, "note", nullptr, 4, nullptr, kNever));
}

TEST(Waiting, TimesOutWithoutChangingAnything) {
  LockedPostbox shared;
  shared.run([](Postbox& box) { return postText(box, "text", "not numeric"); });
  const Snapshot before = shared.inspect([](const Postbox& box) { return Snapshot(box); });
  EXPECT_FALSE(waitTake(shared, "text", nullptr, nullptr, nullptr, 20));
  EXPECT_FALSE(waitDelivered(shared, makeMsgId("text"), 20));
  EXPECT_TRUE(shared.inspect([&](const Postbox& box) { return unchangedSince(before, box); }));
}

TEST(Waiting, AWaiterWakesOnThePostItWaitsFor) {
  LockedPostbox shared;
  uint32_t p1 = 0;
  bool taken = false;
  std::thread waiter([&] { taken = waitTake(shared, "job", &p1, nullptr, nullptr, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return post(box, "other", 1, 0, 0); });  // wakes it to no avail
  shared.run([](Postbox& box) { return post(box, "job", 42, 0, 0); });
  waiter.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(p1, 42u);
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);
}

TEST(Waiting, UnblockWakesAWaiter) {
  LockedPostbox shared;
  shared.run([](Postbox& box) {
    blockTakes(box);
    return post(box, "job", 1, 0, 0);
  });
  bool taken = false;
  std::thread waiter([&] { taken = waitTake(shared, "job", nullptr, nullptr, nullptr, kNever); });
  untilWaiting(shared, 1);
  shared.run(unblockTakes);
  waiter.join();
  EXPECT_TRUE(taken);
}

TEST(Waiting, ShutdownWakesEveryWaiterWithFalse) {
  LockedPostbox shared;
  std::atomic<int> returned{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      char text[8];
      const bool taken = i % 2 == 0
                             ? waitTake(shared, "job", nullptr, nullptr, nullptr, kNever)
                             : waitTakeText(shared, "job", text, sizeof text, nullptr, kNever);
      if (!taken) ++returned;
    });
  }
  untilWaiting(shared, 3);
  shared.run(shutdown);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(returned.load(), 3);
  EXPECT_FALSE(waitTake(shared, "job", nullptr, nullptr, nullptr, kNever));  // at once
}

TEST(Waiting, AWaitingDeliveryWakesOnTheTake) {
  LockedPostbox shared;
  uint32_t id = 0;
  shared.run([&](Postbox& box) { return post(box, "job", 1, 0, 0, &id); });
  bool delivered = false;
  std::thread waiter([&] { delivered = waitDelivered(shared, id, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return take(box, "job", nullptr, nullptr, nullptr); });
  waiter.join();
  EXPECT_TRUE(delivered);
}

TEST(Waiting, TextThatDoesNotFitFailsAtOnceAndStaysQueued) {
  LockedPostbox shared;
  shared.run([](Postbox& box) { return postText(box, "note", "longer than four"); });
  char buffer[4];
  size_t needed = 0;
  EXPECT_FALSE(waitTakeText(shared, "note", buffer, sizeof buffer, &needed, kNever));
  EXPECT_EQ(needed, 17u);
  char large[32];
  needed = 0;
  EXPECT_TRUE(waitTakeText(shared, "note", large, sizeof large, &needed, 0));
  EXPECT_STREQ(large, "longer than four");
  EXPECT_EQ(needed, 17u);  // also reported when the text is taken

  shared.run([](Postbox& box) { return postText(box, "note", "no size asked"); });
  EXPECT_TRUE(waitTakeText(shared, "note", large, sizeof large, nullptr, 0));
  EXPECT_STREQ(large, "no size asked");
}

// Many waiters and posters: every waiter must get each message it waits for by being woken,
// since a wake-up lost would leave it asleep until a deadline that fails the test.
TEST(Waiting, NoWakeUpIsLostUnderLoad) {
  constexpr int kWaiters = 12;
  constexpr int kTakesEach = 40;
  constexpr int kPosters = 4;
  LockedPostbox shared;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWaiters; ++w) {
    threads.emplace_back([&] {
      for (int n = 0; n < kTakesEach; ++n) {
        if (!waitTake(shared, "work", nullptr, nullptr, nullptr, kNever)) ++failures;
      }
    });
  }
  for (int p = 0; p < kPosters; ++p) {
    threads.emplace_back([&] {
      for (int n = 0; n < kWaiters * kTakesEach / kPosters; ++n) {
        shared.run([](Postbox& box) { return post(box, "work", 0, 0, 0); });
        if (n % 8 == 0) shared.run([](Postbox& box) { return post(box, "noise", 0, 0, 0); });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(shared.inspect([](const Postbox& box) { return delivered(box, makeMsgId("work")); }));
}

}  // namespace
}  // namespace postbox
