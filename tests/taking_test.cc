#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using TakingTest = QueueTest;

TEST_F(TakingTest, TakesTheHighestIndexFirst) {
  postAt("t", 1, 10, 100);
  postAt("t", 2, 20, 200);
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  ASSERT_TRUE(take(box, "T", &p1, &p2, &p3));
  EXPECT_EQ(std::tie(p1, p2, p3), std::make_tuple(2u, 20u, 200u));
  ASSERT_TRUE(take(box, "t", &p1, &p2, &p3));
  EXPECT_EQ(std::tie(p1, p2, p3), std::make_tuple(1u, 10u, 100u));
  EXPECT_FALSE(take(box, "t", &p1, &p2, &p3));
  EXPECT_EQ(messagesInQueue(box), 0);
  EXPECT_EQ(usedIndexes(), std::vector<int32_t>{});
}

TEST_F(TakingTest, NullPointersStillTakeTheMessage) {
  postAt("t", 1, 2, 3);
  uint32_t p2 = 0;
  EXPECT_TRUE(take(box, "t", nullptr, &p2, nullptr));
  EXPECT_EQ(p2, 2u);
  EXPECT_EQ(messagesInQueue(box), 0);
}

TEST_F(TakingTest, NumericAndTextFormsTakeOnlyTheirKind) {
  postTextAt("t", "words");
  EXPECT_FALSE(take(box, "t", nullptr, nullptr, nullptr));
  postAt("n");
  char buffer[16];
  EXPECT_FALSE(takeText(box, "n", buffer));
  ASSERT_TRUE(takeText(box, "t", buffer));
  EXPECT_STREQ(buffer, "words");
  EXPECT_EQ(queue.slot(0).text.view(), "#");
  EXPECT_TRUE(take(box, "n", nullptr, nullptr, nullptr));
}

TEST_F(TakingTest, CollidingTitlesAreOneTitle) {
  postAt("bc", 5);
  uint32_t p1 = 0;
  EXPECT_TRUE(take(box, "db", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 5u);
}

// Where topIndex goes when a take removes the slot at `taken`, with `used` slots posted first.
struct TopCase {
  std::vector<int32_t> used;
  int32_t taken;
  int32_t topAfter;
};

TEST_F(TakingTest, LowersTheTopByOneOnlyWhenTakingTheTop) {
  const TopCase cases[] = {
      {{0, 3}, 3, 2},     // by exactly one, though slot 2 is free
      {{0}, 0, 0},        // never below 0
      {{0, 1, 2}, 1, 2},  // below the top: unchanged
  };
  for (const TopCase& c : cases) {
    Postbox fresh;
    for (int32_t i = 0; i <= c.used.back(); ++i) {
      const bool used = std::find(c.used.begin(), c.used.end(), i) != c.used.end();
      ASSERT_TRUE(post(fresh, i == c.taken ? "target" : used ? "filler" : "gap", 0, 0, 0));
    }
    while (take(fresh, "gap", nullptr, nullptr, nullptr)) {
    }
    ASSERT_TRUE(take(fresh, "target", nullptr, nullptr, nullptr)) << c.taken;
    EXPECT_EQ(fresh.queue.topIndex(), c.topAfter) << "taking slot " << c.taken;
  }
}

TEST_F(TakingTest, TextTakeWorksOnStaleNumbersAndEmptyText) {
  postAt("old", 7, 8, 9);
  ASSERT_TRUE(take(box, "old", nullptr, nullptr, nullptr));  // slot 0 is free, its numbers stay
  ASSERT_EQ(postTextAt("t", ""), 0);
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  ASSERT_TRUE(grab(box, "t", &p1, &p2));
  EXPECT_EQ(p1, 7u);  // a text message reports the numbers its slot last held
  EXPECT_EQ(p2, 8u);
  EXPECT_EQ(queue.slot(0).param3, 9u);
  char buffer[4] = "xyz";
  ASSERT_TRUE(takeText(box, "t", buffer));
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'y');  // exactly the text and its NUL are written
}

TEST_F(TakingTest, BlockedTakesFailButForceAndGrabWork) {
  postAt("t", 1, 2, 3);
  blockTakes(box);
  const Snapshot before(box);
  char buffer[8];
  EXPECT_FALSE(take(box, "t", nullptr, nullptr, nullptr));
  EXPECT_FALSE(takeText(box, "t", buffer));
  EXPECT_FALSE(takeRemoveAll(box, "t", nullptr, nullptr));
  EXPECT_TRUE(unchangedSince(before, box));

  uint32_t p1 = 0;
  EXPECT_TRUE(grab(box, "t", &p1, nullptr));
  EXPECT_EQ(p1, 1u);
  EXPECT_TRUE(takeForce(box, "t", &p1, nullptr, nullptr));
  EXPECT_TRUE(box.switches.takesBlocked());
  EXPECT_EQ(messagesInQueue(box), 0);
}

TEST_F(TakingTest, ForceLeavesUnblockedTakesUnblocked) {
  postAt("t");
  EXPECT_TRUE(takeForce(box, "t", nullptr, nullptr, nullptr));
  EXPECT_FALSE(box.switches.takesBlocked());
  EXPECT_FALSE(takeForce(box, "t", nullptr, nullptr, nullptr));
}

TEST_F(TakingTest, NothingTakesAfterShutdown) {
  postAt("t", 1, 2, 3);
  postTextAt("t", "text");
  shutdown(box);
  const Snapshot before(box);
  uint32_t p1 = 99, p2 = 99;
  char buffer[8] = "";
  EXPECT_FALSE(take(box, "t", &p1, nullptr, nullptr));
  EXPECT_FALSE(takeText(box, "t", buffer));
  EXPECT_FALSE(takeForce(box, "t", &p1, nullptr, nullptr));
  EXPECT_FALSE(takeRemoveAll(box, "t", &p1, &p2));
  EXPECT_FALSE(grab(box, "t", &p1, &p2));
  EXPECT_TRUE(unchangedSince(before, box));
  EXPECT_EQ(p1, 99u);
  EXPECT_EQ(p2, 99u);
}

TEST_F(TakingTest, RemoveAllTakesTheFirstAndItsDuplicates) {
  postAt("t", 1, 2, 0);
  postAt("t", 1, 3, 0);
  postAt("other");
  postAt("t", 1, 2, 9);  // the third parameter is not compared
  uint32_t p1 = 0, p2 = 0;
  EXPECT_TRUE(takeRemoveAll(box, "t", &p1, &p2));
  EXPECT_EQ(std::tie(p1, p2), std::make_tuple(1u, 2u));
  EXPECT_EQ(usedIndexes(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(messagesInQueue(box), 2);
  EXPECT_EQ(queue.topIndex(), 3);  // not lowered while messages remain
}

TEST_F(TakingTest, RemoveAllComparesOnlyTheReportedParameters) {
  postAt("t", 1, 2);
  postAt("t", 1, 3);
  postAt("t", 4, 2);
  uint32_t p2 = 0;
  EXPECT_TRUE(takeRemoveAll(box, "t", nullptr, &p2));
  EXPECT_EQ(usedIndexes(), (std::vector<int32_t>{1}));

  postTextAt("t", "text messages go too");
  postAt("keep");
  EXPECT_TRUE(takeRemoveAll(box, "t", nullptr, nullptr));
  EXPECT_EQ(usedIndexes(), (std::vector<int32_t>{2}));
}

TEST_F(TakingTest, RemoveAllOfTheLastMessagesResetsTheTop) {
  postAt("x");
  postAt("t");
  postAt("t");
  ASSERT_TRUE(take(box, "x", nullptr, nullptr, nullptr));
  EXPECT_TRUE(takeRemoveAll(box, "t", nullptr, nullptr));
  EXPECT_EQ(messagesInQueue(box), 0);
  EXPECT_EQ(queue.topIndex(), 0);
  EXPECT_FALSE(takeRemoveAll(box, "t", nullptr, nullptr));
}

TEST_F(TakingTest, GrabReportsTheLowestMessageAndLeavesItQueued) {
  postAt("x", 11, 12);
  ASSERT_TRUE(take(box, "x", nullptr, nullptr, nullptr));
  postTextAt("t", "text");  // slot 0 keeps 11 and 12
  postAt("t", 21, 22);
  const Snapshot before(box);
  uint32_t p1 = 0, p2 = 0;
  EXPECT_TRUE(grab(box, "t", &p1, &p2));
  EXPECT_EQ(std::tie(p1, p2), std::make_tuple(11u, 12u));
  EXPECT_TRUE(unchangedSince(before, box));

  p1 = p2 = 5;
  EXPECT_FALSE(grab(box, "absent", &p1, &p2));
  EXPECT_EQ(std::tie(p1, p2), std::make_tuple(5u, 5u));
}

// The title's lowest message, of either kind, whichever lies lower: numeric at slot 0 below a text,
// and, past the slots looked at one by one, a numeric message below a text and a text below one.
TEST_F(TakingTest, GrabAndRemoveAllFindTheLowestMessageOfEitherKind) {
  struct Layout {
    int32_t othersBelow;  // slots of another title before the title's two messages
    bool textFirst;
  };
  // A text reports the numbers its slot last held: the text-first layout comes first, in fresh
  // slots (numbers 0), and each layout posts numbers that no earlier one left behind.
  const Layout layouts[] = {{6, true}, {0, false}, {6, false}};
  for (uint32_t round = 1; round <= 3; ++round) {
    const Layout layout = layouts[round - 1];
    SCOPED_TRACE(std::to_string(layout.othersBelow) + (layout.textFirst ? " text" : " numeric"));
    clear(box);
    for (int32_t i = 0; i < layout.othersBelow; ++i) postAt("other", 7, 7);
    if (layout.textFirst) postTextAt("t", "text");
    postAt("t", round, 2);
    if (!layout.textFirst) postTextAt("t", "text");
    const uint32_t expected = layout.textFirst ? 0 : round;
    uint32_t p1 = 99, p2 = 99;
    ASSERT_TRUE(grab(box, "t", &p1, &p2));
    EXPECT_EQ(p1, expected);
    p1 = 99;
    ASSERT_TRUE(takeRemoveAll(box, "t", &p1, &p2));
    EXPECT_EQ(p1, expected);
    EXPECT_EQ(messagesInQueue(box), layout.othersBelow + 1);
    const int32_t left = usedIndexes().back();
    EXPECT_EQ(queue.slot(left).hasText(), !layout.textFirst);
  }
}

TEST_F(TakingTest, BoundedTextTakeNeverOverrunsItsBuffer) {
  postTextAt("t", "hello");  // 6 bytes with the NUL
  const Snapshot before(box);
  char buffer[8] = "-------";
  size_t needed = 0;
  EXPECT_FALSE(takeTextBounded(box, "t", buffer, 5, &needed));
  EXPECT_EQ(needed, 6u);
  EXPECT_STREQ(buffer, "-------");
  EXPECT_FALSE(takeTextBounded(box, "t", nullptr, 0, &needed));  // asks only for the size
  EXPECT_EQ(needed, 6u);
  EXPECT_TRUE(unchangedSince(before, box));

  needed = 0;
  ASSERT_TRUE(takeTextBounded(box, "t", buffer, 6, &needed));  // an exact fit
  EXPECT_STREQ(buffer, "hello");
  EXPECT_EQ(needed, 6u);
  EXPECT_EQ(messagesInQueue(box), 0);
  EXPECT_FALSE(takeTextBounded(box, "t", nullptr, 8, nullptr));  // a null buffer with a size
}

// After takes in between, posting order and slot order part: the older message can sit above the
// newer one, and the oldest-first take must still find it.
TEST_F(TakingTest, OldestFirstTakesFollowPostingOrderWhereverTheMessagesSit) {
  postAt("x");       // slot 0
  postAt("job", 1);  // slot 1
  postAt("job", 2);  // slot 2
  take(box, "x", nullptr, nullptr, nullptr);
  ASSERT_EQ(postAt("job", 3), 0);  // the newest, in the lowest slot
  postTextAt("job", "first text");
  postTextAt("job", "second text");
  uint32_t p1 = 0;
  for (uint32_t expected : {1u, 2u, 3u}) {
    ASSERT_TRUE(takeOldest(box, "JOB", &p1, nullptr, nullptr));
    EXPECT_EQ(p1, expected);
  }
  EXPECT_FALSE(takeOldest(box, "job", &p1, nullptr, nullptr));  // only texts are left
  char text[16];
  size_t needed = 0;
  EXPECT_FALSE(takeOldestTextBounded(box, "job", text, 4, &needed));  // too small: stays queued
  EXPECT_EQ(needed, sizeof "first text");
  ASSERT_TRUE(takeOldestTextBounded(box, "job", text, sizeof text, &needed));
  EXPECT_STREQ(text, "first text");
  ASSERT_TRUE(takeOldestTextBounded(box, "job", text, sizeof text, nullptr));
  EXPECT_STREQ(text, "second text");
  EXPECT_EQ(messagesInQueue(box), 0);
}

TEST_F(TakingTest, OldestFirstTakesHeedTheBlockAndShutdownAndTheTopRule) {
  postAt("a", 1);  // slot 0
  postAt("b", 2);  // slot 1, the top
  blockTakes(box);
  EXPECT_FALSE(takeOldest(box, "b", nullptr, nullptr, nullptr));
  unblockTakes(box);
  ASSERT_TRUE(takeOldest(box, "b", nullptr, nullptr, nullptr));
  EXPECT_EQ(box.queue.topIndex(), 0);  // a take at the top lowers it by one, as msg_take's does
  shutdown(box);
  EXPECT_FALSE(takeOldest(box, "a", nullptr, nullptr, nullptr));
  EXPECT_EQ(messagesInQueue(box), 1);
}

}  // namespace
}  // namespace postbox::internal
