/*
 * Checks how the flag, the take block, shutdown and clear act on one queue, both through the box
 * operations and by looking at the queue's slots and sweep directly. Clear empties the slots but
 * leaves the block and the sweep position as they were.
 */
#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using ControlTest = QueueTest;

TEST_F(ControlTest, FlagUpMeansMessagesWaitingAndNotShutDown) {
  EXPECT_FALSE(flagUp(box));
  postAt("a");
  EXPECT_TRUE(flagUp(box));
  blockTakes(box);
  EXPECT_TRUE(flagUp(box));
  shutdown(box);
  EXPECT_FALSE(flagUp(box));
  EXPECT_EQ(messagesInQueue(box), 1);
}

TEST_F(ControlTest, BlocksDoNotCount) {
  postAt("a");
  blockTakes(box);
  blockTakes(box);
  EXPECT_FALSE(take(box, "a", nullptr, nullptr, nullptr));
  unblockTakes(box);
  EXPECT_TRUE(take(box, "a", nullptr, nullptr, nullptr));
}

TEST_F(ControlTest, ClearFreesEverySlotAndKeepsTheRest) {
  postAt("a", 1, 2, 3);
  postTextAt("b", "text");
  fastPostAt("c");
  // Sets a sweep position by hand: resuming after index 1 must read back as sweep index 2 once the
  // queue is cleared.
  queue.sweep().resumeAfter(1);
  queue.sweep().follow(5);
  queue.sweep().notePassedOther(1);
  blockTakes(box);
  shutdown(box);  // clearing works after shutdown too
  clear(box);
  EXPECT_EQ(messagesInQueue(box), 0);
  EXPECT_EQ(queue.topIndex(), 0);
  EXPECT_EQ(usedIndexes(), std::vector<int32_t>{});
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(queue.slot(i).text.view(), "#");
  EXPECT_EQ(queue.slot(0).param3, 3u);  // freeing leaves the numbers
  EXPECT_EQ(queue.sweep().sweepIndex(), 2);
  EXPECT_EQ(queue.sweep().sweepId(), 5u);
  EXPECT_EQ(queue.sweep().lastOtherIndex(), 1);
  EXPECT_TRUE(box.switches.takesBlocked());
  EXPECT_EQ(postAt("d"), 0);
}

TEST_F(ControlTest, ClearWithoutNewPostsEndsTheSweep) {
  postAt("a");
  postAt("a");
  // Takes one of the two messages and leaves a sweep under way. After the clear, the next fasttake
  // finds nothing and puts the sweep index back to 0.
  ASSERT_TRUE(fasttake(box, "a", nullptr, nullptr, nullptr));
  clear(box);
  EXPECT_FALSE(fasttake(box, "a", nullptr, nullptr, nullptr));
  EXPECT_EQ(queue.sweep().sweepIndex(), 0);
}

}  // namespace
}  // namespace postbox::internal
