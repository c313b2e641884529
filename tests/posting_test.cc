/*
 * Posts go into a fresh box through the fixture's helpers, which report the slot each one filled,
 * and the tests then read the queue directly for index, top, capacity and content. Ordinary and
 * text posts are expected in the lowest free slot, fast posts just above the top. A take between
 * posts frees a slot, which shows both its reuse and what it still holds.
 */
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using PostingTest = QueueTest;

TEST_F(PostingTest, FillsTheLowestFreeSlotAndRaisesTheTop) {
  EXPECT_EQ(postAt("one"), 0);
  EXPECT_EQ(queue.topIndex(), 0);
  EXPECT_EQ(postAt("two"), 1);
  EXPECT_EQ(queue.topIndex(), 1);
  EXPECT_EQ(postAt("three"), 2);
  EXPECT_EQ(messagesInQueue(box), 3);

  // Frees slot 0 while 1 and 2 stay in use, so the next post goes back to 0 and the top remains 2.
  ASSERT_TRUE(take(box, "one", nullptr, nullptr, nullptr));
  EXPECT_EQ(postAt("again"), 0);
  EXPECT_EQ(queue.topIndex(), 2);
}

TEST_F(PostingTest, ReturnsTheTitlesIdentifier) {
  uint32_t ids[3] = {};
  ASSERT_TRUE(post(box, "Hello", 1, 2, 3, &ids[0]));
  ASSERT_TRUE(postText(box, "Hello", "x", &ids[1]));
  ASSERT_TRUE(fastPost(box, "Hello", 1, 2, 3, &ids[2]));
  for (uint32_t id : ids) EXPECT_EQ(id, makeMsgId("hELLO"));
}

TEST_F(PostingTest, WritesTheNumbersAndKeepsTheMarker) {
  const int32_t index = postAt("n", 7, 8, 9);
  const Msp& slot = queue.slot(index);
  EXPECT_EQ(slot.inUse, 1);
  EXPECT_EQ(slot.id, makeMsgId("n"));
  EXPECT_EQ(slot.param1, 7u);
  EXPECT_EQ(slot.param2, 8u);
  EXPECT_EQ(slot.param3, 9u);
  EXPECT_EQ(slot.text.view(), "#");
}

TEST_F(PostingTest, TextPostCopiesTheTextAndKeepsStaleNumbers) {
  postAt("n", 7, 8, 9);
  ASSERT_TRUE(take(box, "n", nullptr, nullptr, nullptr));
  char text[] = "hello";
  const int32_t index = postTextAt("t", text);
  text[0] = 'J';  // the caller's string stays the caller's
  const Msp& slot = queue.slot(index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(slot.text.view(), "hello");
  EXPECT_EQ(slot.param1, 7u);  // what the slot last held
  EXPECT_EQ(slot.param3, 9u);
}

// The text is taken first because a plain take accepts text messages too. The buffer starts as
// "zzz" so that an empty result proves it was written.
TEST_F(PostingTest, MarkerTextMakesANumericMessageAndEmptyTextATextMessage) {
  postTextAt("t", "#");
  postTextAt("t", "");
  char buffer[8] = "zzz";
  EXPECT_TRUE(takeText(box, "t", buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(takeText(box, "t", buffer));
  EXPECT_TRUE(take(box, "t", nullptr, nullptr, nullptr));
}

TEST_F(PostingTest, GrowsWhenEverySlotIsInUse) {
  for (int i = 0; i < 100; ++i) postAt("fill");
  EXPECT_EQ(queue.capacity(), 100);
  // Slots 0 to 99 are full, so this post needs index 100 and capacity grows by half, 100 + 50.
  EXPECT_EQ(postAt("more"), 100);
  EXPECT_EQ(queue.capacity(), 150);
  EXPECT_EQ(queue.topIndex(), 100);
  EXPECT_EQ(messagesInQueue(box), 101);
}

TEST_F(PostingTest, FastPostAppendsAboveTheTop) {
  // An empty queue also reports top 0, so the fast post lands at 0 + 1.
  EXPECT_EQ(fastPostAt("f", 1, 2, 3), 1);  // slot 0 stays free
  EXPECT_EQ(queue.topIndex(), 1);
  EXPECT_EQ(postAt("p"), 0);
  EXPECT_EQ(queue.topIndex(), 1);
  EXPECT_EQ(messagesInQueue(box), 2);
  const Msp& slot = queue.slot(1);
  EXPECT_EQ(slot.param2, 2u);
  EXPECT_EQ(slot.text.view(), "#");
}

TEST_F(PostingTest, FastPostGrowsAtTheEnd) {
  while (queue.topIndex() < 99) fastPostAt("f");
  // The loop filled 1 to 99; slot 0 is still free, yet the table grows.
  EXPECT_EQ(fastPostAt("f"), 100);
  EXPECT_EQ(queue.capacity(), 150);
}

TEST_F(PostingTest, WorksAfterShutdownAndWhileBlocked) {
  shutdown(box);
  blockTakes(box);
  postAt("a");
  postTextAt("b", "text");
  fastPostAt("c");
  EXPECT_EQ(messagesInQueue(box), 3);
}

}  // namespace
}  // namespace postbox::internal
