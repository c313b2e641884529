// Memory exhaustion: this executable replaces the global allocator so that a chosen allocation
// fails, and checks that the failing post changes nothing and the queue stays usable, and that a
// library whose queue could not be made at load fails every call instead of crashing.
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ops/locking_operations.h"
#include "platform/platform.h"
#include "postbox.h"
#include "queue_fixture.h"

// g++ sees the replaced operator delete call free() on what operator new returned and does not
// know that this operator new got it from malloc().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Allocations left before the next one fails; negative while failures are off.
long allocationsUntilFailure = -1;
bool allocationFailed = false;

}  // namespace

void* operator new(std::size_t size) {
  if (allocationsUntilFailure == 0) {
    allocationsUntilFailure = -1;
    allocationFailed = true;
    throw std::bad_alloc();
  }
  if (allocationsUntilFailure > 0) --allocationsUntilFailure;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace postbox::internal {
namespace {

class AllocFailureTest : public QueueTest {
 protected:
  // Runs `post` with the Nth allocation failing, for N = 0, 1, ... until it succeeds; each failed
  // attempt must leave the postbox exactly as it was.
  template <class Post>
  void failEachAllocationOf(Post post) {
    for (long n = 0;; ++n) {
      const Snapshot before(box);
      allocationFailed = false;
      allocationsUntilFailure = n;
      const bool queued = post();
      allocationsUntilFailure = -1;
      if (!allocationFailed) {
        EXPECT_TRUE(queued);
        return;
      }
      EXPECT_FALSE(queued) << "allocation " << n;
      EXPECT_TRUE(unchangedSince(before, box)) << "allocation " << n;
      EXPECT_EQ(queue.consistencyError(), "") << "allocation " << n;
      ASSERT_LT(n, 100) << "more allocations than expected";
    }
  }
};

TEST_F(AllocFailureTest, GrowthFailureChangesNothing) {
  for (int i = 0; i < 100; ++i) postAt("fill");
  failEachAllocationOf([&] { return post(box, "more", 1, 2, 3); });
  EXPECT_EQ(queue.capacity(), 150);
  EXPECT_EQ(queue.slot(100).inUse, 1);
}

// A title posted and taken over and over keeps its entry, and allocates nothing, also once the
// spare entries of many other titles are there: the spare dropped is the one longest unused.
TEST_F(AllocFailureTest, AHotTitleKeepsItsEntryBesideManySpares) {
  for (int round = 0; round < 2; ++round) {
    post(box, "hot", 0, 0, 0);
    take(box, "hot", nullptr, nullptr, nullptr);
    for (int i = 0; i < 200; ++i) post(box, ("cold " + std::to_string(i)).c_str(), 0, 0, 0);
    for (int i = 0; i < 200; ++i)
      take(box, ("cold " + std::to_string(i)).c_str(), nullptr, nullptr, nullptr);
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(post(box, "hot", 1, 0, 0));
    allocationFailed = false;
    allocationsUntilFailure = 0;
    EXPECT_TRUE(take(box, "hot", nullptr, nullptr, nullptr));
    EXPECT_TRUE(post(box, "hot", 2, 0, 0)) << "round " << i;
    allocationsUntilFailure = -1;
    EXPECT_FALSE(allocationFailed) << "round " << i;
    take(box, "hot", nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(queue.consistencyError(), "");
}

// A watch that runs out of memory part-way leaves none of its titles' entries behind: the posts
// and takes of those titles that follow look at no entry of it (a sanitizer build sees any touch
// of the freed ones), and a watch made afterwards works.
TEST(AllocFailure, AWatchThatRunsOutOfMemoryLeavesNothingBehind) {
  LockedPostbox shared;
  const std::vector<uint32_t> ids = {makeMsgId("a"), makeMsgId("b"), makeMsgId("c")};
  for (long n = 0;; ++n) {
    const intptr_t signal = platform::makeLoopSignal();
    ASSERT_NE(signal, -1);
    allocationFailed = false;
    allocationsUntilFailure = n;
    const int32_t number = shared.startLoopWatch(ids, signal);
    allocationsUntilFailure = -1;
    if (!allocationFailed) {
      EXPECT_GT(number, 0);
      shared.run([](Postbox& box) { return post(box, "b", 1, 2, 3); });
      uint32_t ready = 0;
      EXPECT_EQ(shared.loopWatchReady(number, &ready, 1), 1);
      EXPECT_EQ(ready, makeMsgId("b"));
      break;
    }
    EXPECT_EQ(number, 0) << "allocation " << n;
    platform::closeLoopSignal(signal);
    for (const char* title : {"a", "b", "c"}) {
      shared.run([&](Postbox& box) { return post(box, title, 1, 2, 3); });
      shared.run([&](Postbox& box) { return take(box, title, nullptr, nullptr, nullptr); });
    }
    ASSERT_LT(n, 100) << "more allocations than expected";
  }
}

// A title added to a watch when memory runs out is refused and leaves the watch as it was: the
// title's posts do not make it ready, its first title still does, and the add succeeds later.
TEST(AllocFailure, ATitleAddedToAWatchWithoutMemoryIsRefusedAndLeavesTheWatchAsItWas) {
  LockedPostbox shared;
  const intptr_t signal = platform::makeLoopSignal();
  ASSERT_NE(signal, -1);
  const int32_t number = shared.startLoopWatch({makeMsgId("a")}, signal);
  ASSERT_GT(number, 0);
  uint32_t ready[2] = {};
  for (long n = 0;; ++n) {
    allocationFailed = false;
    allocationsUntilFailure = n;
    const bool added = shared.addToLoopWatch(number, makeMsgId("b"));
    allocationsUntilFailure = -1;
    shared.run([](Postbox& box) { return post(box, "b", 1, 2, 3); });
    if (!allocationFailed) {
      EXPECT_TRUE(added);
      ASSERT_EQ(shared.loopWatchReady(number, ready, 2), 1);
      EXPECT_EQ(ready[0], makeMsgId("b"));
      break;
    }
    EXPECT_FALSE(added) << "allocation " << n;
    EXPECT_EQ(shared.loopWatchReady(number, ready, 2), 0) << "allocation " << n;
    shared.run([](Postbox& box) { return take(box, "b", nullptr, nullptr, nullptr); });
    ASSERT_LT(n, 100) << "more allocations than expected";
  }
  shared.run([](Postbox& box) { return post(box, "a", 1, 2, 3); });
  EXPECT_EQ(shared.loopWatchReady(number, ready, 2), 2);
  EXPECT_TRUE(shared.endLoopWatch(number));
}

// A wait's identifiers: up to four need no memory; more, and the list a watch keeps, fail cleanly
// when there is none.
TEST(AllocFailure, IdentifiersOfManyTitlesFailCleanlyWithoutMemory) {
  const char* const titles[] = {"t0", "t1", "t2", "t3", "t4", "t5"};
  for (const int32_t count : {3, 6}) {
    SCOPED_TRACE(count);
    allocationsUntilFailure = 0;
    Identifiers ids;
    EXPECT_EQ(ids.reduce(titles, count), count <= 4);
    allocationsUntilFailure = 0;
    std::vector<uint32_t> kept;
    EXPECT_FALSE(identifiersOf(titles, count, &kept));
    allocationsUntilFailure = -1;
    EXPECT_TRUE(identifiersOf(titles, count, &kept));
    EXPECT_EQ(kept.size(), static_cast<size_t>(count));
  }
}

TEST_F(AllocFailureTest, FastPostGrowthFailureChangesNothing) {
  while (queue.topIndex() < 99) fastPostAt("fill");
  failEachAllocationOf([&] { return fastPost(box, "more", 1, 2, 3); });
  EXPECT_EQ(queue.topIndex(), 100);
}

TEST_F(AllocFailureTest, TextCopyOrGrowthFailureChangesNothing) {
  const std::string longText(200, 't');
  failEachAllocationOf([&] { return postText(box, "text", longText.c_str()); });
  for (int i = 0; i < 99; ++i) postAt("fill");
  failEachAllocationOf([&] { return postText(box, "text", longText.c_str()); });
  char buffer[256];
  ASSERT_TRUE(takeText(box, "text", buffer));
  EXPECT_EQ(buffer, longText);
}

// The first slot of a new page, for a title whose last block of slot indexes is full: the page
// and the block are each allocated, and either failing changes nothing.
TEST_F(AllocFailureTest, NewPageOrBlockFailureChangesNothing) {
  while (queue.count() < SlotTable::kPageSlots) post(box, "fill", 1, 2, 3);
  ASSERT_EQ(queue.table().pagesInMemory(), 1u);
  failEachAllocationOf([&] { return post(box, "fill", 4, 5, 6); });
  EXPECT_EQ(queue.table().pagesInMemory(), 2u);
  EXPECT_EQ(queue.slot(SlotTable::kPageSlots).param1, 4u);
}

// Giving a page back allocates room for its parameters; without it the page stays as it was.
TEST_F(AllocFailureTest, PageKeptWhenItsParametersFindNoRoom) {
  constexpr int32_t kPage = SlotTable::kPageSlots;
  for (int32_t i = 0; i <= 2 * kPage; ++i) post(box, "fill", static_cast<uint32_t>(i) + 1, 0, 0);
  for (int32_t i = kPage; i < 2 * kPage; ++i) queue.takeAt(i);  // page 1 empty: the one kept
  allocationsUntilFailure = 0;
  queue.takeAt(2 * kPage);  // page 2 empty: it would be given back
  EXPECT_TRUE(allocationFailed);
  EXPECT_EQ(queue.table().pagesInMemory(), 3u);
  EXPECT_EQ(queue.paramsAt(2 * kPage)[0], static_cast<uint32_t>(2 * kPage) + 1);
  EXPECT_EQ(queue.consistencyError(), "");
  queue.clear();
  EXPECT_EQ(queue.table().pagesInMemory(), 1u);
  EXPECT_EQ(queue.paramsAt(kPage + 3)[0], static_cast<uint32_t>(kPage) + 4);
}

// A title taken oldest first for long enough stops keeping its slots in slot order. A take by
// slot makes them again, and without memory for them it finds its message in the posting order.
// 300 messages in slots 0-299, then 700 rounds of a take of the oldest and a post of 1000 + the
// round, which refills the slot just freed: slot s last got the round 600 + s below 100, else
// 300 + s.
TEST_F(AllocFailureTest, TakesBySlotWithoutMemoryForTheSlotOrderFindTheirMessages) {
  for (uint32_t i = 0; i < 300; ++i) post(box, "fifo", i, 0, 0);
  for (uint32_t round = 0; round < 700; ++round) {
    ASSERT_TRUE(takeOldest(box, "fifo", nullptr, nullptr, nullptr));
    post(box, "fifo", 1000 + round, 0, 0);
  }
  auto withoutMemory = [&](auto call) {
    allocationFailed = false;
    allocationsUntilFailure = 0;
    const auto result = call();
    allocationsUntilFailure = -1;
    EXPECT_TRUE(allocationFailed);
    return result;
  };
  uint32_t param1 = 0;
  EXPECT_TRUE(withoutMemory([&] { return take(box, "fifo", &param1, nullptr, nullptr); }));
  EXPECT_EQ(param1, 1599u);  // slot 299, the highest
  EXPECT_TRUE(withoutMemory([&] { return take(box, "fifo", &param1, nullptr, nullptr); }));
  EXPECT_EQ(param1, 1598u);
  EXPECT_EQ(queue.consistencyError(), "");
  EXPECT_TRUE(take(box, "fifo", &param1, nullptr, nullptr));  // the slot order made again
  EXPECT_EQ(param1, 1597u);
  EXPECT_TRUE(takeRemoveAll(box, "fifo", &param1, nullptr));
  EXPECT_EQ(param1, 1600u);  // slot 0, the lowest
  EXPECT_EQ(queue.consistencyError(), "");
  EXPECT_EQ(queue.count(), 296);
}

// The same for a sweep of texts, which looks for the lowest slot at or above where it resumes.
TEST_F(AllocFailureTest, ATextSweepWithoutMemoryForTheSlotOrderFindsTheLowestText) {
  char buffer[32];
  for (int i = 0; i < 300; ++i) postText(box, "texts", ("old " + std::to_string(i)).c_str());
  for (int round = 0; round < 700; ++round) {
    ASSERT_TRUE(takeOldestTextBounded(box, "texts", buffer, sizeof buffer, nullptr));
    postText(box, "texts", ("new " + std::to_string(round)).c_str());
  }
  allocationFailed = false;
  allocationsUntilFailure = 0;
  ASSERT_TRUE(fasttakeText(box, "texts", buffer));
  allocationsUntilFailure = -1;
  EXPECT_TRUE(allocationFailed);
  EXPECT_STREQ(buffer, "new 600");                  // slot 0
  ASSERT_TRUE(fasttakeText(box, "texts", buffer));  // the slot order made again
  EXPECT_STREQ(buffer, "new 601");
  EXPECT_EQ(queue.consistencyError(), "");
}

// A batch that runs out of memory part-way stops at that message: the ones before it stay
// queued, in order, the failing one changed nothing, and the record keeps its rules. The batch
// starts a title and grows the table, so failures come at several of its messages.
TEST_F(AllocFailureTest, ABatchStopsAtTheMessageThatFindsNoMemory) {
  for (int i = 0; i < 98; ++i) postAt("fill");
  const msg_numbers numbers[4] = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  std::set<int32_t> stoppedAt;
  for (long n = 0;; ++n) {
    allocationFailed = false;
    allocationsUntilFailure = n;
    const int32_t queued = postBatch(box, "batch", numbers, 4);
    allocationsUntilFailure = -1;
    EXPECT_EQ(queue.count(), 98 + queued) << "allocation " << n;
    EXPECT_EQ(queue.consistencyError(), "") << "allocation " << n;
    msg_numbers taken[4] = {};
    ASSERT_EQ(takeBatch(box, "batch", taken, 4), queued) << "allocation " << n;
    for (int32_t i = 0; i < queued; ++i) EXPECT_EQ(taken[i].param1, numbers[i].param1);
    if (!allocationFailed) {
      EXPECT_EQ(queued, 4);
      break;
    }
    EXPECT_LT(queued, 4) << "allocation " << n;
    stoppedAt.insert(queued);
    ASSERT_LT(n, 100) << "more allocations than expected";
  }
  EXPECT_GE(stoppedAt.size(), 2u);  // at the title's first message and at the growth
}

// What each exported function reports when the library has no queue: true when it failed as it
// should, at once, leaving its out-parameters alone.
struct NoQueueCall {
  const char* what;
  bool (*failed)();
};

char noQueueText[8] = "unset";
uint32_t noQueueNumber = 77;
bool untouched() { return std::string(noQueueText) == "unset" && noQueueNumber == 77; }
uint32_t* const number = &noQueueNumber;
char* const text = noQueueText;
size_t noQueueNeeded = 0;
const char* const kTitles[] = {"t"};

const NoQueueCall kNoQueueCalls[] = {
    {"msg_makemsgid", [] { return msg_makemsgid("t") == makeMsgId("t"); }},
    {"msg_post", [] { return msg_post("t", 1, 2, 3) == 0; }},
    {"msg_postText", [] { return msg_postText("t", "x") == 0; }},
    {"msg_post(title, text)", [] { return msg_post("t", "x") == 0; }},
    {"msg_fastPost", [] { return msg_fastPost("t", 1, 2, 3) == 0; }},
    {"msg_postBytes", [] { return msg_postBytes("t", "x", 1) == 0; }},
    {"msg_waitPostBytes", [] { return msg_waitPostBytes("t", "x", 1, MSG_WAIT_FOREVER) == 0; }},
    {"msg_postBatch, msg_takeBatch, msg_waitTakeBatch, msg_waitTakeAnyBatch",
     [] {
       msg_numbers numbers[1] = {{1, 2, 3}};
       int32_t position = 5;
       return msg_postBatch("t", numbers, 1) == 0 && msg_takeBatch("t", numbers, 1) == 0 &&
              msg_waitTakeBatch("t", numbers, 1, MSG_WAIT_FOREVER) == 0 &&
              msg_waitTakeAnyBatch(kTitles, 1, numbers, 1, &position, MSG_WAIT_FOREVER) == 0 &&
              numbers[0].param1 == 1 && position == 5;
     }},
    {"msg_messagesInQueue", [] { return msg_messagesInQueue() == 0; }},
    {"msg_take", [] { return !msg_take("t", number, number, number) && untouched(); }},
    {"msg_takeText", [] { return !msg_takeText("t", text) && untouched(); }},
    {"msg_take(title, buffer)", [] { return !msg_take("t", text) && untouched(); }},
    {"msg_takeTextBounded",
     [] { return !msg_takeTextBounded("t", text, 8, &noQueueNeeded) && untouched(); }},
    {"msg_take(title, buffer, size, needed)",
     [] { return !msg_take("t", text, 8, &noQueueNeeded) && untouched(); }},
    {"msg_takeForce", [] { return !msg_takeForce("t", number, number, number) && untouched(); }},
    {"msg_takeRemoveAll", [] { return !msg_takeRemoveAll("t", number, number) && untouched(); }},
    {"msg_grab", [] { return !msg_grab("t", number, number) && untouched(); }},
    {"msg_takeOldest", [] { return !msg_takeOldest("t", number, number, number) && untouched(); }},
    {"msg_takeOldestText",
     [] { return !msg_takeOldestText("t", text, 8, &noQueueNeeded) && untouched(); }},
    {"msg_fasttake", [] { return !msg_fasttake("t", number, number, number) && untouched(); }},
    {"msg_fasttakeText", [] { return !msg_fasttakeText("t", text) && untouched(); }},
    {"msg_fasttake(title, buffer)", [] { return !msg_fasttake("t", text) && untouched(); }},
    {"msg_fasttakeTextBounded",
     [] { return !msg_fasttakeTextBounded("t", text, 8, &noQueueNeeded) && untouched(); }},
    {"msg_fasttake(title, buffer, size, needed)",
     [] { return !msg_fasttake("t", text, 8, &noQueueNeeded) && untouched(); }},
    {"msg_delivered", [] { return !msg_delivered(makeMsgId("t")); }},
    {"msg_postDelivered", [] { return !msg_postDelivered("t", 1, 2); }},
    // Waiting forever would hang: with no queue they return at once.
    {"msg_waitTake",
     [] { return !msg_waitTake("t", number, number, number, MSG_WAIT_FOREVER) && untouched(); }},
    {"msg_waitTakeText",
     [] {
       return !msg_waitTakeText("t", text, 8, &noQueueNeeded, MSG_WAIT_FOREVER) && untouched();
     }},
    {"msg_waitTakeOldest",
     [] {
       return !msg_waitTakeOldest("t", number, number, number, MSG_WAIT_FOREVER) && untouched();
     }},
    {"msg_waitTakeOldestText",
     [] {
       return !msg_waitTakeOldestText("t", text, 8, &noQueueNeeded, MSG_WAIT_FOREVER) &&
              untouched();
     }},
    {"msg_waitTakeAny",
     [] {
       return msg_waitTakeAny(kTitles, 1, number, number, number, MSG_WAIT_FOREVER) == -1 &&
              untouched();
     }},
    {"msg_waitDelivered", [] { return !msg_waitDelivered(makeMsgId("t"), MSG_WAIT_FOREVER); }},
    {"msg_flagUp", [] { return !msg_flagUp(); }},
    {"msg_setLimit", [] { return !msg_setLimit("t", 1, MSG_FULL_REFUSE); }},
    {"msg_waitPost", [] { return msg_waitPost("t", 1, 2, 3, MSG_WAIT_FOREVER) == 0; }},
    {"msg_waitPostText", [] { return msg_waitPostText("t", "text", MSG_WAIT_FOREVER) == 0; }},
    {"msg_countOf", [] { return msg_countOf("t") == 0; }},
    {"msg_watch, msg_watchFd, msg_watchHandle, msg_unwatch",
     [] {
       const char* const titles[] = {"t"};
       return msg_watch(titles, 1) == -1 && msg_watchFd(1) == -1 && msg_watchHandle(1) == nullptr &&
              !msg_unwatch(1);
     }},
    {"msg_watchAdd, msg_watchRemove, msg_watchReady",
     [] {
       uint32_t ids[1];
       return !msg_watchAdd(1, "t") && !msg_watchRemove(1, "t") && msg_watchReady(1, ids, 1) == -1;
     }},
    {"msg_closeTitle, msg_reopenTitle, msg_isTitleClosed",
     [] { return !msg_closeTitle("t") && !msg_reopenTitle("t") && !msg_isTitleClosed("t"); }},
    {"msg_waitAny, msg_waitTakeAnyText",
     [] {
       const char* const titles[] = {"t"};
       char text[8];
       return msg_waitAny(titles, 1, MSG_WAIT_FOREVER) == -1 &&
              msg_waitTakeAnyText(titles, 1, text, sizeof text, nullptr, MSG_WAIT_FOREVER) == -1;
     }},
    {"msg_titleStatus",
     [] {
       msg_title_status status{};
       return !msg_titleStatus("t", &status);
     }},
    {"msg_setDropReport",
     [] {
       msg_setDropReport(nullptr);
       return msg_post("t", 1, 2, 3) == 0;
     }},
    {"msg_isShutdown", [] { return !msg_isShutdown(); }},
    {"msg_takesBlocked", [] { return !msg_takesBlocked(); }},
    {"msg_snapshot",
     [] {
       msg_status status;
       status.count = status.capacity = 5;
       msg_message entry{};
       return msg_snapshot(&entry, 1, &status) == 0 && status.count == 0 && status.capacity == 0;
     }},
    {"msg_shutdown, msg_blockTakes, msg_unblockTakes, msg_clear, msg_print",
     [] {
       msg_shutdown();
       msg_blockTakes();
       msg_unblockTakes();
       msg_clear();
       msg_print();
       return !msg_isShutdown() && msg_messagesInQueue() == 0;
     }},
};

// The library's queue is made at load; when that allocation fails, the library stays loaded
// with no queue.
TEST(NoQueue, EveryExportedFunctionFailsAtOnce) {
  msg_setTimeoutReport([](const char*, const char*) { ADD_FAILURE() << "a report was shown"; });
  onUnload();
  allocationFailed = false;
  allocationsUntilFailure = 0;
  onLoad();
  allocationsUntilFailure = -1;
  ASSERT_TRUE(allocationFailed);
  for (const NoQueueCall& row : kNoQueueCalls) {
    SCOPED_TRACE(row.what);
    EXPECT_TRUE(row.failed());
  }
  onLoad();  // the queue this process started with, for whatever runs after
  msg_setTimeoutReport(nullptr);
  EXPECT_EQ(msg_post("t", 1, 2, 3), makeMsgId("t"));
  EXPECT_TRUE(msg_take("t", nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace postbox::internal
