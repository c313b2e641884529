// Bounded titles: a post to a full title is refused or makes room by dropping the title's oldest
// message; waiting posts sleep until a removal makes room, and are woken longest-waiting first.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using BoundsTest = QueueTest;

// Each post form, posting under `title`: whether it queued.
struct PostForm {
  const char* name;
  bool (*postOne)(Postbox& box, const char* title, Dropped* dropped);
};

const PostForm kPostForms[] = {
    {"post", [](Postbox& box, const char* title,
                Dropped* dropped) { return post(box, title, 7, 8, 9, nullptr, dropped); }},
    {"postText",
     [](Postbox& box, const char* title, Dropped* dropped) {
       SlotText text = SlotText::copyOf("new");
       return postText(box, title, std::move(text), nullptr, dropped);
     }},
    {"fastPost", [](Postbox& box, const char* title,
                    Dropped* dropped) { return fastPost(box, title, 7, 8, 9, nullptr, dropped); }},
};

const Bound& boundOf(const Postbox& box, const char* title) {
  return *box.queue.bounds().find(makeMsgId(title));
}

TEST_F(BoundsTest, EveryPostFormIsRefusedByAFullTitleAndChangesNothing) {
  for (const PostForm& form : kPostForms) {
    SCOPED_TRACE(form.name);
    clear(box);
    ASSERT_TRUE(setLimit(box, "job", 2, WhenFull::kRefuse));
    postAt("job", 1);
    postTextAt("job", "second");
    postAt("other");
    const Snapshot before(box);
    const uint64_t refusedBefore = boundOf(box, "job").refused;
    Dropped dropped;
    EXPECT_FALSE(form.postOne(box, "job", &dropped));
    EXPECT_TRUE(unchangedSince(before, box));
    EXPECT_FALSE(dropped.any);
    EXPECT_EQ(boundOf(box, "job").refused, refusedBefore + 1);
    EXPECT_TRUE(form.postOne(box, "other", nullptr));  // other titles are not bounded
  }
}

TEST_F(BoundsTest, EveryPostFormDropsTheOldestOfEitherKindWhenFull) {
  for (const PostForm& form : kPostForms) {
    SCOPED_TRACE(form.name);
    clear(box);
    ASSERT_TRUE(setLimit(box, "job", 2, WhenFull::kDropOldest));
    // The oldest is a text posted into a higher slot than the numeric message after it.
    postAt("other");
    const int32_t oldest = postTextAt("job", "first");
    ASSERT_TRUE(take(box, "other", nullptr, nullptr, nullptr));
    postAt("job", 4, 5, 6);
    ASSERT_GT(oldest, queue.oldestOf(makeMsgId("job"), Kind::kNumeric));
    const uint64_t droppedBefore = boundOf(box, "job").dropped;  // a clear keeps the bound
    Dropped dropped;
    ASSERT_TRUE(form.postOne(box, "job", &dropped));
    EXPECT_EQ(countOf(box, "job"), 2);
    EXPECT_EQ(queue.slot(oldest).inUse, 0);
    ASSERT_TRUE(dropped.any);
    EXPECT_EQ(dropped.id, makeMsgId("job"));
    EXPECT_TRUE(dropped.isText);
    EXPECT_EQ(dropped.text.view(), "first");
    EXPECT_EQ(boundOf(box, "job").dropped, droppedBefore + 1);
    // Then the numeric one, with what a take would have reported.
    ASSERT_TRUE(form.postOne(box, "job", &dropped));
    EXPECT_FALSE(dropped.isText);
    EXPECT_EQ(std::tie(dropped.param1, dropped.param2, dropped.param3),
              std::make_tuple(4u, 5u, 6u));
    EXPECT_EQ(queue.consistencyError(), "");
  }
}

TEST_F(BoundsTest, ADropIsARemovalWhateverTheSwitches) {
  ASSERT_TRUE(setLimit(box, "job", 1, WhenFull::kDropOldest));
  uint32_t id = 0;
  ASSERT_TRUE(post(box, "job", 1, 0, 0, &id));
  blockTakes(box);
  shutdown(box);
  queue.forgetChanges();
  ASSERT_TRUE(post(box, "job", 2, 0, 0));
  EXPECT_TRUE(queue.changes().removed);
  EXPECT_EQ(queue.changes().removedId, id);
  EXPECT_EQ(countOf(box, "job"), 1);
  EXPECT_EQ(queue.paramsAt(queue.oldestOf(id, Kind::kNumeric))[0], 2u);
}

TEST_F(BoundsTest, ALoweredBoundDiscardsNothingAndRefusesUntilTakesMakeRoom) {
  for (int i = 0; i < 4; ++i) postAt("job");
  ASSERT_TRUE(setLimit(box, "job", 2, WhenFull::kRefuse));
  EXPECT_EQ(countOf(box, "job"), 4);
  EXPECT_FALSE(post(box, "job", 0, 0, 0));
  ASSERT_TRUE(take(box, "job", nullptr, nullptr, nullptr));
  EXPECT_FALSE(post(box, "job", 0, 0, 0));  // 3 queued, still at or over 2
  ASSERT_TRUE(take(box, "job", nullptr, nullptr, nullptr));
  EXPECT_FALSE(post(box, "job", 0, 0, 0));
  ASSERT_TRUE(take(box, "job", nullptr, nullptr, nullptr));
  EXPECT_TRUE(post(box, "job", 0, 0, 0));
  // A bound of 0 is none; its counts stay.
  ASSERT_TRUE(setLimit(box, "job", 0, WhenFull::kRefuse));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(post(box, "job", 0, 0, 0));
  EXPECT_EQ(boundOf(box, "job").refused, 3u);
}

TEST_F(BoundsTest, SetLimitRefusesANullTitleAndANegativeBound) {
  EXPECT_FALSE(setLimit(box, nullptr, 1, WhenFull::kRefuse));
  EXPECT_FALSE(setLimit(box, "job", -1, WhenFull::kRefuse));
  EXPECT_TRUE(queue.bounds().empty());
  EXPECT_EQ(countOf(box, nullptr), 0);
}

// Long enough that a waiter woken only by its deadline fails the test instead of passing late.
constexpr uint32_t kNever = 60000;

void untilWaiting(LockedPostbox& shared, int count) {
  for (int look = 0; look < 1000000 && shared.waiting() != count; ++look) std::this_thread::yield();
  ASSERT_EQ(shared.waiting(), count);
}

// A full title that refuses posts, with `count` messages and a bound of `count`.
void fill(LockedPostbox& shared, int32_t count) {
  shared.run([&](Postbox& box) {
    setLimit(box, "job", count, WhenFull::kRefuse);
    for (int32_t i = 0; i < count; ++i) post(box, "job", 0, 0, 0);
  });
}

TEST(WaitingPost, WaitsForATakeAndTimesOutWhenNoneComes) {
  LockedPostbox shared;
  fill(shared, 1);
  EXPECT_EQ(waitPost(shared, "job", 1, 2, 3, 10), 0u);
  uint32_t posted = 0;
  std::thread poster([&] { posted = waitPost(shared, "job", 1, 2, 3, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return take(box, "job", nullptr, nullptr, nullptr); });
  poster.join();
  EXPECT_EQ(posted, makeMsgId("job"));
  EXPECT_EQ(shared.run([](Postbox& box) { return countOf(box, "job"); }), 1);
  // Never waits for a title without a bound.
  EXPECT_EQ(waitPost(shared, "free", 1, 2, 3, kNever), makeMsgId("free"));
}

TEST(WaitingPost, ATakeWakesTheLongestWaitingPosterOnly) {
  LockedPostbox shared;
  fill(shared, 1);
  std::vector<uint32_t> order;
  std::atomic<int> done{0};
  std::thread first([&] {
    waitPost(shared, "job", 1, 0, 0, kNever);
    ++done;
  });
  untilWaiting(shared, 1);
  std::thread second([&] {
    waitPost(shared, "job", 2, 0, 0, kNever);
    ++done;
  });
  untilWaiting(shared, 2);
  const uint64_t wakeUps = shared.wakeUpsSent();
  shared.run([](Postbox& box) { return take(box, "job", nullptr, nullptr, nullptr); });
  first.join();
  EXPECT_EQ(shared.wakeUpsSent(), wakeUps + 1);
  EXPECT_EQ(done.load(), 1);
  EXPECT_EQ(shared.waiting(), 1);
  uint32_t p1 = 0;
  shared.run([&](Postbox& box) { return take(box, "job", &p1, nullptr, nullptr); });
  second.join();
  EXPECT_EQ(p1, 1u);  // the first poster's message
}

TEST(WaitingPost, ARemovalOfSeveralWakesAsManyPostersAndClearWakesAll) {
  LockedPostbox shared;
  fill(shared, 2);
  std::vector<std::thread> posters;
  std::atomic<int> posted{0};
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      if (waitPost(shared, "job", 0, 0, 0, kNever) != 0) ++posted;
    });
  }
  untilWaiting(shared, 4);
  const uint64_t wakeUps = shared.wakeUpsSent();
  shared.run([](Postbox& box) { return takeRemoveAll(box, "job", nullptr, nullptr); });
  for (int look = 0; look < 1000000 && posted.load() != 2; ++look) std::this_thread::yield();
  EXPECT_EQ(posted.load(), 2);
  untilWaiting(shared, 2);
  EXPECT_EQ(shared.wakeUpsSent(), wakeUps + 2);  // the two with room, not all four
  shared.run([](Postbox& box) { clear(box); });
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(posted.load(), 4);
}

TEST(WaitingPost, ShutdownEndsTheWaitWithZero) {
  LockedPostbox shared;
  fill(shared, 1);
  uint32_t posted = 1;
  std::thread poster([&] { posted = waitPost(shared, "job", 0, 0, 0, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { shutdown(box); });
  poster.join();
  EXPECT_EQ(posted, 0u);
  EXPECT_EQ(waitPost(shared, "job", 0, 0, 0, kNever), 0u);  // at once
}

TEST(WaitingPost, RaisingTheBoundWakesThePoster) {
  LockedPostbox shared;
  fill(shared, 1);
  uint32_t posted = 0;
  std::thread poster([&] { posted = waitPost(shared, "job", 0, 0, 0, kNever); });
  untilWaiting(shared, 1);
  shared.run([](Postbox& box) { return setLimit(box, "job", 2, WhenFull::kRefuse); });
  poster.join();
  EXPECT_EQ(posted, makeMsgId("job"));
}

void failOnTimeout(const char* text, const char*) { ADD_FAILURE() << "unexpected report " << text; }

TEST(PostDeliveredToABoundedTitle, IsRefusedAtOnceWithoutAReport) {
  LockedPostbox shared;
  fill(shared, 1);
  EXPECT_FALSE(postDelivered(shared, "job", 1, 2, failOnTimeout));
}

}  // namespace
}  // namespace postbox::internal

namespace postbox::internal {
namespace {

// Producers posting with waitPost into a small bound and consumers taking with waitTakeOldest:
// no message is lost or taken twice, the title never holds more than its bound, and nobody is
// left asleep (which would hang the test).
TEST(BoundedStress, EveryMessageArrivesOnceAndTheBoundHolds) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr uint32_t kEach = 3000;
  constexpr int32_t kBound = 8;
  LockedPostbox shared;
  shared.run([](Postbox& box) { return setLimit(box, "work", kBound, WhenFull::kRefuse); });
  std::atomic<int32_t> mostSeen{0};
  std::vector<std::vector<uint32_t>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uint32_t n = 0; n < kEach; ++n) {
        EXPECT_NE(waitPost(shared, "work", static_cast<uint32_t>(p) * kEach + n, 0, 0, kNever), 0u);
        const int32_t count = shared.run([](Postbox& box) { return countOf(box, "work"); });
        int32_t most = mostSeen.load();
        while (count > most && !mostSeen.compare_exchange_weak(most, count)) {
        }
      }
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      uint32_t value = 0;
      // Stops once a final marker arrives (one per consumer, posted after every producer ended).
      while (waitTakeOldest(shared, "work", &value, nullptr, nullptr, kNever) &&
             value != 0xFFFFFFFFu) {
        received[static_cast<size_t>(c)].push_back(value);
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) threads[static_cast<size_t>(p)].join();
  for (int c = 0; c < kConsumers; ++c) {
    EXPECT_NE(waitPost(shared, "work", 0xFFFFFFFFu, 0, 0, kNever), 0u);
  }
  for (size_t t = kProducers; t < threads.size(); ++t) threads[t].join();
  std::vector<uint32_t> all;
  for (const std::vector<uint32_t>& values : received)
    all.insert(all.end(), values.begin(), values.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kProducers} * kEach);
  for (uint32_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
  EXPECT_LE(mostSeen.load(), kBound);
  const uint64_t refused = shared.inspect(
      [](const Postbox& box) { return box.queue.bounds().find(makeMsgId("work"))->refused; });
  EXPECT_EQ(refused, 0u);  // waiting posts wait; they are not refusals
}

}  // namespace
}  // namespace postbox::internal
