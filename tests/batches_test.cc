// Batches: bad arguments change nothing, a bound stops or drops as single posts would, takes
// follow the oldest-first rule and its checks, and the waiting forms wake on a post and take
// what is there in the same pass. (The differential test holds them to the single calls.)
#include <thread>
#include <vector>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

// Finite, so a missed wake-up ends in a failed check instead of a join that hangs.
constexpr uint32_t kNever = 5000;

// Message i carries i, i + 100 and i + 200, so one value tells both the message and the field: 206
// can only be param3 of message 6.
std::vector<msg_numbers> numbered(uint32_t count) {
  std::vector<msg_numbers> numbers;
  for (uint32_t i = 0; i < count; ++i) numbers.push_back({i, i + 100, i + 200});
  return numbers;
}

TEST(Batches, BadArgumentsChangeNothing) {
  Postbox box;
  // Gives the bad takes a matching message that they could wrongly remove.
  post(box, "job", 1, 2, 3);
  const std::vector<msg_numbers> numbers = numbered(3);
  msg_numbers out[3];
  // Must come after the post and before the table, because the calls under test run while the
  // table is being initialised; the loop only reads their results.
  const Snapshot before(box);
  struct Case {
    const char* what;
    int32_t result;
  };
  const Case cases[] = {
      {"null title", postBatch(box, nullptr, numbers.data(), 3)},
      {"null numbers", postBatch(box, "job", nullptr, 3)},
      {"count 0", postBatch(box, "job", numbers.data(), 0)},
      {"count -1", postBatch(box, "job", numbers.data(), -1)},
      {"take: null title", takeBatch(box, nullptr, out, 3)},
      {"take: null numbers", takeBatch(box, "job", nullptr, 3)},
      {"take: max 0", takeBatch(box, "job", out, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, 0) << c.what;
  EXPECT_TRUE(unchangedSince(before, box));
}

TEST(Batches, AReturnedCountIsWhatWasQueuedAndTakenOldestFirst) {
  Postbox box;
  const std::vector<msg_numbers> numbers = numbered(7);
  ASSERT_EQ(postBatch(box, "job", numbers.data(), 4), 4);
  // This take removes message 3, not message 0, which is why 3 is the number absent from the
  // expected list.
  take(box, "job", nullptr, nullptr, nullptr);  // frees slot 3, which the next batch fills first
  ASSERT_EQ(postBatch(box, "job", numbers.data() + 4, 3), 3);
  postText(box, "job", "a text is left alone");
  msg_numbers out[10] = {};
  // Room for 10 but 6 returned: 4 - 1 + 3 numeric messages. The text under the same title is
  // neither taken nor counted, and is the one message left at the end.
  ASSERT_EQ(takeBatch(box, "job", out, 10), 6);
  const uint32_t expected[] = {0, 1, 2, 4, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i].param1, expected[i]) << i;
  EXPECT_EQ(out[5].param3, 206u);
  EXPECT_EQ(box.queue.count(), 1);
}

TEST(Batches, ATakeBatchObeysTheBlockAndShutdown) {
  Postbox box;
  const std::vector<msg_numbers> numbers = numbered(2);
  postBatch(box, "job", numbers.data(), 2);
  msg_numbers out[2];
  blockTakes(box);
  EXPECT_EQ(takeBatch(box, "job", out, 2), 0);
  // Lifted before the shutdown so that the next 0 can come only from the shutdown; both messages
  // are still queued.
  unblockTakes(box);
  shutdown(box);
  EXPECT_EQ(takeBatch(box, "job", out, 2), 0);
  EXPECT_EQ(postBatch(box, "job", numbers.data(), 2), 2);  // posts work after shutdown
}

TEST(Batches, ABoundStopsARefusedBatchAndDropsOnePerMessageBeyondIt) {
  Postbox box;
  const std::vector<msg_numbers> numbers = numbered(5);
  ASSERT_TRUE(setLimit(box, "refusing", 3, WhenFull::kRefuse));
  // Messages 0 to 2 fill the title and message 3 is refused, which ends the batch. Message 4 is
  // never tried, so the refusal count is 1, not 2.
  EXPECT_EQ(postBatch(box, "refusing", numbers.data(), 5), 3);
  EXPECT_EQ(box.queue.bounds().find(makeMsgId("refusing"))->refused, 1u);

  ASSERT_TRUE(setLimit(box, "dropping", 2, WhenFull::kDropOldest));
  std::vector<Dropped> drops;
  drops.reserve(5);
  // Messages 0 and 1 fill the title, then 2, 3 and 4 push out 0, 1 and 2. The result is still 5,
  // since it counts messages queued, even those dropped later in the same batch.
  EXPECT_EQ(postBatch(box, "dropping", numbers.data(), 5, &drops), 5);
  ASSERT_EQ(drops.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(drops[i].param1, i);  // oldest first
  EXPECT_EQ(box.queue.countOf(makeMsgId("dropping")), 2);
}

TEST(Batches, AWaitingBatchWakesOnAPostAndTakesWhatIsThere) {
  LockedPostbox shared;
  msg_numbers out[8] = {};
  int32_t taken = -1;
  std::thread waiter([&] { taken = waitTakeBatch(shared, "job", out, 8, kNever); });
  // Posting before the waiter sleeps would let it find the messages on its first look, and no
  // wake-up would be tested.
  for (int look = 0; look < 1000000 && shared.waiting() != 1; ++look) std::this_thread::yield();
  // Not an ASSERT: returning early would destroy a thread that is still joinable, which terminates
  // the program.
  EXPECT_EQ(shared.waiting(), 1);
  const std::vector<msg_numbers> numbers = numbered(3);
  shared.run([&](Postbox& box) { return postBatch(box, "job", numbers.data(), 3); });
  // The waiter writes taken and out without a lock, so they may be read only after the join.
  waiter.join();
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(out[2].param2, 102u);
  EXPECT_EQ(waitTakeBatch(shared, "job", out, 8, 0), 0);
}

TEST(Batches, AWaitOnSeveralTitlesDrainsTheFirstListedThatHasAny) {
  LockedPostbox shared;
  const std::vector<msg_numbers> numbers = numbered(4);
  shared.run([&](Postbox& box) { return postBatch(box, "late", numbers.data(), 4); });
  shared.run([&](Postbox& box) { return postBatch(box, "early", numbers.data(), 2); });
  const char* const titles[] = {"stop", "early", "late"};
  msg_numbers out[3] = {};
  int32_t position = -1;
  // "stop" is empty, so "early" at index 1 is drained, although "late" was posted first. The third
  // place in out stays unused: one call takes from one title only.
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, out, 3, &position, 0), 2);
  EXPECT_EQ(position, 1);
  // Takes 3 of the 4 under "late" and leaves one for the calls below; a null position is accepted.
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, out, 3, nullptr, 0), 3);
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, out, 0, &position, 0), 0);  // no room
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, out, 1, &position, 0), 1);  // the last of "late"
  EXPECT_EQ(position, 2);
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, nullptr, 3, &position, 0), 0);
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 0, out, 3, &position, 0), 0);
  shared.run([](Postbox& box) {
    shutdown(box);
    return true;
  });
  EXPECT_EQ(waitTakeAnyBatch(shared, titles, 3, out, 3, &position, kNever), 0);  // at once
  EXPECT_EQ(waitTakeBatch(shared, "late", out, 3, kNever), 0);
}

}  // namespace
}  // namespace postbox::internal
