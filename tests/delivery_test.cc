/*
 * Checks when a post counts as delivered: once no message of its identifier is queued, whichever
 * call removed it. The first cases ask a plain Postbox directly. The PostDelivered cases use a
 * LockedPostbox, because postDelivered waits while a second thread works on the same queue through
 * shared.run. A row table supplies the call that ends each wait. Of the report callbacks passed
 * in, one records the text for cases that must time out and the other fails the case.
 */
#include <atomic>
#include <string>
#include <thread>

#include "ops/locking_operations.h"
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using DeliveryTest = QueueTest;

TEST_F(DeliveryTest, DeliveredWhenNoMessageOfTheIdentifierIsQueued) {
  EXPECT_TRUE(delivered(box, makeMsgId("never posted")));
  uint32_t id = 0;
  ASSERT_TRUE(post(box, "a", 0, 0, 0, &id));
  EXPECT_FALSE(delivered(box, id));
  // Titles differing in letter case share one identifier, so this second message also counts
  // against `id`: after the first take one is left, after the second none.
  post(box, "A", 0, 0, 0);
  ASSERT_TRUE(take(box, "a", nullptr, nullptr, nullptr));
  EXPECT_FALSE(delivered(box, id));  // the other message of the identifier is still queued
  ASSERT_TRUE(take(box, "a", nullptr, nullptr, nullptr));
  EXPECT_TRUE(delivered(box, id));
}

TEST_F(DeliveryTest, DeliveredIgnoresSwitchesAndTextKind) {
  uint32_t id = 0;
  ASSERT_TRUE(postText(box, "a", "text", &id));
  blockTakes(box);
  shutdown(box);
  EXPECT_FALSE(delivered(box, id));
}

std::atomic<int> timeoutReports{0};
std::string lastReport;

void recordTimeout(const char* text, const char* caption) {
  lastReport = std::string(caption) + ": " + text;
  timeoutReports.fetch_add(1);
}

void failOnTimeout(const char* text, const char*) { ADD_FAILURE() << "unexpected report " << text; }

TEST(PostDelivered, TimesOutWithTheReportAndLeavesTheMessageQueued) {
  LockedPostbox shared;
  timeoutReports = 0;
  EXPECT_FALSE(postDelivered(shared, "nobody takes this", 1, 2, recordTimeout));
  EXPECT_EQ(timeoutReports.load(), 1);
  EXPECT_EQ(lastReport, "msg_ failed: postDelivered timeout");
  shared.run([](Postbox& box) {
    uint32_t p1 = 0, p2 = 0, p3 = 9;
    EXPECT_TRUE(take(box, "nobody takes this", &p1, &p2, &p3));
    EXPECT_EQ(std::tie(p1, p2, p3), std::make_tuple(1u, 2u, 0u));
  });
}

TEST(PostDelivered, NullTitleFailsAtOnceWithoutAReport) {
  LockedPostbox shared;
  EXPECT_FALSE(postDelivered(shared, nullptr, 1, 2, failOnTimeout));
  EXPECT_EQ(shared.run([](Postbox& box) { return messagesInQueue(box); }), 0);
}

// How another thread ends the wait. Each runs until it has succeeded once.
struct Taker {
  const char* name;
  bool blockFirst;  // takes are blocked while the poster waits
  bool (*takeOnce)(Postbox& box);
};

const Taker kTakers[] = {
    {"take", false, [](Postbox& box) { return take(box, "waited", nullptr, nullptr, nullptr); }},
    {"takeForce while blocked", true,
     [](Postbox& box) { return takeForce(box, "waited", nullptr, nullptr, nullptr); }},
    {"fasttake", false,
     [](Postbox& box) { return fasttake(box, "waited", nullptr, nullptr, nullptr); }},
    {"takeRemoveAll", false,
     [](Postbox& box) { return takeRemoveAll(box, "waited", nullptr, nullptr); }},
    {"clear while blocked", true,
     [](Postbox& box) {
       // clear returns nothing to test, so the count read just before it tells whether this
       // attempt removed the message or came too early.
       const bool queued = box.queue.count() > 0;
       clear(box);
       return queued;
     }},
};

// The poster spins on the lock; the taker must still get in. Repeated, since a starving lock
// only shows now and then; each round is bounded by the poster's own timeout.
TEST(PostDelivered, ReturnsOnceAnotherThreadTakesTheMessage) {
  constexpr int kRounds = 40;
  for (const Taker& taker : kTakers) {
    LockedPostbox shared;
    if (taker.blockFirst) shared.run([](Postbox& box) { blockTakes(box); });
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<bool> posterDone{false};
      std::thread takerThread([&] {
        // Early attempts find nothing queued and are repeated. posterDone ends the loop if the
        // poster gives up first, so the join below cannot wait on takes that keep failing.
        while (!posterDone.load() && !shared.run(taker.takeOnce)) {
        }
      });
      const bool result = postDelivered(shared, "waited", 1, 2, failOnTimeout);
      posterDone = true;
      // Joined before the assertion: ASSERT_TRUE returns from the function, and destroying a
      // std::thread that is still joinable ends the program.
      takerThread.join();
      ASSERT_TRUE(result) << taker.name << " round " << round;
    }
  }
}

TEST(PostDelivered, TextTakesNeverEndTheWait) {
  LockedPostbox shared;
  std::atomic<bool> posterDone{false};
  std::atomic<int> textTakes{0};
  std::thread takerThread([&] {
    char buffer[8];
    // The posted message carries numbers and no text, so takeText must pass it by; the poster's
    // own timeout then ends the wait and, through posterDone, this loop.
    while (!posterDone.load()) {
      if (shared.run([&](Postbox& box) { return takeText(box, "waited", buffer); })) ++textTakes;
    }
  });
  timeoutReports = 0;
  EXPECT_FALSE(postDelivered(shared, "waited", 1, 2, recordTimeout));
  posterDone = true;
  takerThread.join();
  EXPECT_EQ(timeoutReports.load(), 1);
  EXPECT_EQ(textTakes.load(), 0);
}

}  // namespace
}  // namespace postbox::internal
