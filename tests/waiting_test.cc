#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

// Far longer than any wake-up takes, under a sanitizer too, so that a waiter woken only by its
// deadline fails the test instead of passing late; short enough that a lost wake-up fails it in
// seconds rather than hanging it.
constexpr uint32_t kNever = 5000;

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

// One sleeper, then calls that change nothing it waits for (none may wake it), then the call that
// ends its wait (which must).
struct WakeCase {
  const char* what;
  void (*setUp)(Postbox& box);
  bool (*wait)(LockedPostbox& shared);
  std::vector<void (*)(Postbox& box)> unconcerned;
  void (*concerned)(Postbox& box);
};

bool waitForNumericA(LockedPostbox& shared) {
  return waitTake(shared, "a", nullptr, nullptr, nullptr, kNever);
}
bool waitForTextA(LockedPostbox& shared) {
  char text[8];
  return waitTakeText(shared, "a", text, sizeof text, nullptr, kNever);
}
bool waitForNoA(LockedPostbox& shared) { return waitDelivered(shared, makeMsgId("a"), kNever); }
bool waitForXOrA(LockedPostbox& shared) {
  const char* const titles[] = {"x", "a"};
  return waitTakeAny(shared, titles, 2, nullptr, nullptr, nullptr, kNever) == 1;
}

const WakeCase kWakeCases[] = {
    {"a numeric take",
     [](Postbox&) {},
     waitForNumericA,
     {[](Postbox& b) { post(b, "b", 1, 0, 0); }, [](Postbox& b) { postText(b, "a", "text"); },
      [](Postbox& b) { take(b, "a", nullptr, nullptr, nullptr); },  // fails: changes nothing
      [](Postbox& b) { blockTakes(b); }, [](Postbox& b) { clear(b); }},
     [](Postbox& b) {
       unblockTakes(b);
       post(b, "A", 1, 0, 0);
     }},
    {"a numeric take, by a fast post",
     [](Postbox&) {},
     waitForNumericA,
     {},
     [](Postbox& b) { fastPost(b, "a", 1, 0, 0); }},
    {"a numeric take, by the no-text marker",
     [](Postbox&) {},
     waitForNumericA,
     {},
     [](Postbox& b) { postText(b, "a", "#"); }},
    {"a blocked take, by the unblock",
     [](Postbox& b) {
       blockTakes(b);
       post(b, "a", 1, 0, 0);
     },
     waitForNumericA,
     {[](Postbox& b) { blockTakes(b); }},
     [](Postbox& b) { unblockTakes(b); }},
    {"a text take",
     [](Postbox&) {},
     waitForTextA,
     {[](Postbox& b) { post(b, "a", 1, 0, 0); }, [](Postbox& b) { postText(b, "b", "x"); },
      [](Postbox& b) { postText(b, "a", "#"); }},
     [](Postbox& b) { postText(b, "a", "text"); }},
    {"a wait on several titles, by a post of one of them",
     [](Postbox&) {},
     waitForXOrA,
     {[](Postbox& b) { post(b, "b", 1, 0, 0); }, [](Postbox& b) { postText(b, "a", "text"); },
      [](Postbox& b) { postText(b, "x", "text"); }},
     [](Postbox& b) { post(b, "a", 1, 0, 0); }},
    {"a delivery, by a take",
     [](Postbox& b) {
       post(b, "a", 1, 0, 0);
       post(b, "b", 1, 0, 0);
     },
     waitForNoA,
     {[](Postbox& b) { take(b, "b", nullptr, nullptr, nullptr); },
      [](Postbox& b) { post(b, "a", 2, 0, 0); }, [](Postbox& b) { post(b, "c", 2, 0, 0); },
      [](Postbox& b) { grab(b, "a", nullptr, nullptr); }},
     [](Postbox& b) { takeRemoveAll(b, "a", nullptr, nullptr); }},
    {"a delivery, by a sweep of another title's call",
     [](Postbox& b) {
       post(b, "a", 1, 0, 0);
       post(b, "b", 1, 0, 0);
       post(b, "a", 1, 0, 0);
       fasttake(b, "a", nullptr, nullptr, nullptr);  // the sweep of "a" goes on
     },
     waitForNoA,
     {},
     [](Postbox& b) { fasttake(b, "b", nullptr, nullptr, nullptr); }},
    {"a delivery, by a clear",
     [](Postbox& b) { postText(b, "a", "x"); },
     waitForNoA,
     {[](Postbox& b) { unblockTakes(b); }, [](Postbox& b) { shutdown(b); }},
     [](Postbox& b) { clear(b); }},
};

TEST(Waiting, AChangeWakesOnlyTheWaitersItConcerns) {
  for (const WakeCase& row : kWakeCases) {
    SCOPED_TRACE(row.what);
    LockedPostbox shared;
    shared.run([&](Postbox& box) { row.setUp(box); });
    bool waited = false;
    std::thread waiter([&] { waited = row.wait(shared); });
    untilWaiting(shared, 1);
    for (auto call : row.unconcerned) shared.run([&](Postbox& box) { call(box); });
    EXPECT_EQ(shared.wakeUpsSent(), 0u);
    EXPECT_EQ(shared.waiting(), 1);
    shared.run([&](Postbox& box) { row.concerned(box); });
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_GE(shared.wakeUpsSent(), 1u);
  }
}

// Many sleepers, each on a title of its own or on two titles of their own: each post wakes the
// one sleeper of its title, none of the others, and each gets its own message.
TEST(Waiting, APostWakesTheSleeperOfItsTitleAmongMany) {
  constexpr int kSingle = 48, kDouble = 8;
  LockedPostbox shared;
  std::vector<std::string> titles;
  for (int i = 0; i < kSingle + 2 * kDouble; ++i) titles.push_back("inbox " + std::to_string(i));
  std::vector<uint32_t> got(kSingle + kDouble, 0);
  std::vector<std::thread> sleepers;
  for (int i = 0; i < kSingle; ++i) {
    sleepers.emplace_back([&, i] {
      waitTakeOldest(shared, titles[static_cast<size_t>(i)].c_str(), &got[static_cast<size_t>(i)],
                     nullptr, nullptr, kNever);
    });
  }
  for (int i = 0; i < kDouble; ++i) {
    sleepers.emplace_back([&, i] {
      const char* const mine[] = {titles[static_cast<size_t>(kSingle + 2 * i)].c_str(),
                                  titles[static_cast<size_t>(kSingle + 2 * i + 1)].c_str()};
      waitTakeAny(shared, mine, 2, &got[static_cast<size_t>(kSingle + i)], nullptr, nullptr,
                  kNever);
    });
  }
  untilWaiting(shared, kSingle + kDouble);
  // Backwards, so that the sleeper woken is never the longest asleep by chance; a pair's second
  // title.
  for (int i = kSingle + kDouble - 1; i >= 0; --i) {
    const size_t title = static_cast<size_t>(i < kSingle ? i : kSingle + 2 * (i - kSingle) + 1);
    const uint64_t before = shared.wakeUpsSent();
    shared.run([&](Postbox& box) {
      return post(box, titles[title].c_str(), static_cast<uint32_t>(i + 1), 0, 0);
    });
    EXPECT_EQ(shared.wakeUpsSent(), before + 1) << titles[title];
  }
  for (std::thread& sleeper : sleepers) sleeper.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i + 1) << "sleeper " << i;
  EXPECT_EQ(shared.inspect(messagesInQueue), 0);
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

// A post wakes one waiter; posts that follow while it is on its way wake nobody, and each waiter
// that takes a message wakes the next while messages are left. A chain broken anywhere leaves a
// waiter asleep until its deadline.
TEST(Waiting, PostsInARowWakeEveryWaiterInAChain) {
  constexpr int kWaiters = 6;
  LockedPostbox shared;
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int w = 0; w < kWaiters; ++w) {
    waiters.emplace_back([&] {
      if (waitTakeOldest(shared, "job", nullptr, nullptr, nullptr, kNever)) ++taken;
    });
  }
  untilWaiting(shared, kWaiters);
  for (int n = 0; n < kWaiters; ++n) {
    shared.run([](Postbox& box) { return post(box, "job", 0, 0, 0); });
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(taken.load(), kWaiters);
  EXPECT_EQ(shared.run([](Postbox& box) { return messagesInQueue(box); }), 0);
}

// The waiter woken for a post can leave its message behind, here a text too long for its buffer:
// the next waiter must then be woken, or it sleeps until its deadline.
TEST(Waiting, AWakeUpLeftUnusedPassesToTheNextWaiter) {
  LockedPostbox shared;
  bool firstFailed = false, secondTook = false;
  std::thread first([&] {
    char small[4];
    firstFailed = !waitTakeText(shared, "note", small, sizeof small, nullptr, kNever);
  });
  untilWaiting(shared, 1);  // the first asleep is the first woken
  std::thread second([&] {
    char large[32];
    secondTook = waitTakeText(shared, "note", large, sizeof large, nullptr, kNever);
  });
  untilWaiting(shared, 2);
  shared.run([](Postbox& box) { return postText(box, "note", "longer than four"); });
  first.join();
  second.join();
  EXPECT_TRUE(firstFailed);
  EXPECT_TRUE(secondTook);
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

TEST(Waiting, TheOldestFormsTakeThePostedEarliest) {
  LockedPostbox shared;
  shared.run([](Postbox& box) {
    post(box, "job", 1, 0, 0);
    post(box, "job", 2, 0, 0);
    postText(box, "note", "older");
    return postText(box, "note", "newer");
  });
  uint32_t p1 = 0;
  EXPECT_TRUE(waitTakeOldest(shared, "job", &p1, nullptr, nullptr, 0));
  EXPECT_EQ(p1, 1u);
  char text[8];
  size_t needed = 0;
  EXPECT_TRUE(waitTakeOldestText(shared, "note", text, sizeof text, &needed, 0));
  EXPECT_STREQ(text, "older");
  EXPECT_EQ(needed, sizeof "older");
  EXPECT_FALSE(waitTakeOldestText(shared, "note", text, 2, &needed, kNever));  // does not fit
  EXPECT_EQ(needed, sizeof "newer");
}

TEST(Waiting, AWaitOnSeveralTitlesTakesFromTheFirstListedThatHasAMessage) {
  LockedPostbox shared;
  const char* const titles[] = {"job", "stop"};
  uint32_t p1 = 0;
  shared.run([](Postbox& box) { return post(box, "stop", 9, 0, 0); });
  EXPECT_EQ(waitTakeAny(shared, titles, 2, &p1, nullptr, nullptr, 0), 1);
  EXPECT_EQ(p1, 9u);
  shared.run([](Postbox& box) {
    post(box, "stop", 9, 0, 0);
    post(box, "job", 1, 0, 0);
    return post(box, "job", 2, 0, 0);
  });
  EXPECT_EQ(waitTakeAny(shared, titles, 2, &p1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(p1, 1u);  // the oldest job
  EXPECT_EQ(waitTakeAny(shared, titles, 1, &p1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(p1, 2u);
  EXPECT_EQ(waitTakeAny(shared, titles, 1, &p1, nullptr, nullptr, 0), -1);  // "stop" not listed
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);
}

// Six titles are more than a wait keeps inline: they are kept apart all the same, a null among
// them fails the call, and a sleeper over them wakes on a post to the last.
TEST(Waiting, AWaitOnManyTitlesFindsEachOfThem) {
  LockedPostbox shared;
  const char* const titles[] = {"t0", "t1", "t2", "t3", "t4", "t5"};
  uint32_t p1 = 0;
  for (int32_t position : {5, 4, 0}) {
    shared.run([&](Postbox& box) { return post(box, titles[position], 100 + position, 0, 0); });
    EXPECT_EQ(waitTakeAny(shared, titles, 6, &p1, nullptr, nullptr, 0), position);
    EXPECT_EQ(p1, static_cast<uint32_t>(100 + position));
  }
  const char* const nullLast[] = {"t0", "t1", "t2", "t3", "t4", nullptr};
  shared.run([](Postbox& box) { return post(box, "t0", 1, 0, 0); });
  EXPECT_EQ(waitTakeAny(shared, nullLast, 6, &p1, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);  // nothing was taken
  shared.run([](Postbox& box) { return take(box, "t0", nullptr, nullptr, nullptr); });
  int32_t result = -2;
  std::thread waiter(
      [&] { result = waitTakeAny(shared, titles, 6, &p1, nullptr, nullptr, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return post(box, "t5", 55, 0, 0); });
  waiter.join();
  EXPECT_EQ(result, 5);
  EXPECT_EQ(p1, 55u);
}

// Once the waits end for an unload, a waiting call fails even when what it wants is queued.
TEST(Waiting, AfterTheEndOfWaitsForUnloadEveryWaitFailsAtOnce) {
  LockedPostbox shared;
  shared.run([](Postbox& box) { return post(box, "job", 1, 0, 0); });
  shared.endWaitsForUnload();
  const char* const titles[] = {"job", "stop"};
  EXPECT_FALSE(waitTake(shared, "job", nullptr, nullptr, nullptr, kNever));
  EXPECT_FALSE(waitTakeOldest(shared, "job", nullptr, nullptr, nullptr, kNever));
  EXPECT_EQ(waitTakeAny(shared, titles, 2, nullptr, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(waitPost(shared, "job", 2, 0, 0, kNever), 0u);
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);
}

TEST(Waiting, AWaitOnSeveralTitlesFailsForBadArgumentsAndOnShutdown) {
  LockedPostbox shared;
  shared.run([](Postbox& box) { return post(box, "job", 1, 0, 0); });
  const char* const withNull[] = {"other", nullptr, "job"};
  EXPECT_EQ(waitTakeAny(shared, nullptr, 1, nullptr, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(waitTakeAny(shared, withNull, 0, nullptr, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(waitTakeAny(shared, withNull, -1, nullptr, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(waitTakeAny(shared, withNull, 3, nullptr, nullptr, nullptr, kNever), -1);
  EXPECT_EQ(shared.inspect(messagesInQueue), 1);  // nothing was taken
  const char* const absent[] = {"absent", "missing"};
  int32_t result = 0;
  std::thread waiter(
      [&] { result = waitTakeAny(shared, absent, 2, nullptr, nullptr, nullptr, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { shutdown(box); });
  waiter.join();
  EXPECT_EQ(result, -1);
}

TEST(Waiting, AWaitForeverWakesOnThePost) {
  LockedPostbox shared;
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    uint32_t p1 = 0;
    taken = waitTake(shared, "job", &p1, nullptr, nullptr, MSG_WAIT_FOREVER) && p1 == 5;
  });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return post(box, "job", 5, 0, 0); });
  for (int look = 0; look < 1000 && !taken; ++look) {  // ten seconds at most
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!taken) shared.run([](Postbox& box) { shutdown(box); });  // frees it, so the test ends
  waiter.join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace postbox::internal
