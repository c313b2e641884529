#include "queue_fixture.h"

namespace postbox::internal {
namespace {

using FastTakeTest = QueueTest;

TEST_F(FastTakeTest, SweepsUpwardsAndResumes) {
  const char* const titles[] = {"T", "gap", "T", "other", "gap", "T"};
  for (int i = 0; i < 6; ++i) postAt(titles[i], static_cast<uint32_t>(i));
  while (take(box, "gap", nullptr, nullptr, nullptr)) {
  }
  ASSERT_EQ(usedIndexes(), (std::vector<int32_t>{0, 2, 3, 5}));

  const uint32_t expectedParam[] = {0, 2, 5};
  const int32_t expectedSweep[] = {1, 3, 6};
  for (int step = 0; step < 3; ++step) {
    uint32_t p1 = 99;
    ASSERT_TRUE(fasttake(box, "t", &p1, nullptr, nullptr)) << step;
    EXPECT_EQ(p1, expectedParam[step]);
    EXPECT_EQ(queue.sweep().sweepIndex(), expectedSweep[step]);
  }
  EXPECT_EQ(queue.topIndex(), 3);  // the slot of the other title passed on the way
  EXPECT_FALSE(fasttake(box, "t", nullptr, nullptr, nullptr));
  EXPECT_EQ(queue.sweep().sweepIndex(), 0);
  EXPECT_EQ(usedIndexes(), std::vector<int32_t>{3});
}

TEST_F(FastTakeTest, ASweepIgnoresOtherTitlesUntilItEnds) {
  postAt("a", 1);
  postAt("b", 2);
  postAt("a", 3);
  uint32_t p1 = 0;
  ASSERT_TRUE(fasttake(box, "a", &p1, nullptr, nullptr));
  ASSERT_TRUE(fasttake(box, "b", &p1, nullptr, nullptr));  // still sweeping "a"
  EXPECT_EQ(p1, 3u);
  EXPECT_FALSE(fasttake(box, "b", &p1, nullptr, nullptr));  // ends the sweep of "a"
  ASSERT_TRUE(fasttake(box, "b", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 2u);
}

TEST_F(FastTakeTest, BlockedOrShutDownKeepsTheSweep) {
  postAt("a", 1);
  postAt("a", 2);
  ASSERT_TRUE(fasttake(box, "a", nullptr, nullptr, nullptr));
  blockTakes(box);
  char buffer[8];
  const Snapshot blocked(box);
  EXPECT_FALSE(fasttake(box, "a", nullptr, nullptr, nullptr));
  EXPECT_FALSE(fasttakeText(box, "a", buffer));
  EXPECT_TRUE(unchangedSince(blocked, box));
  unblockTakes(box);
  uint32_t p1 = 0;
  EXPECT_TRUE(fasttake(box, "a", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 2u);

  postAt("a");
  shutdown(box);
  const Snapshot shut(box);
  EXPECT_FALSE(fasttake(box, "a", nullptr, nullptr, nullptr));
  EXPECT_FALSE(fasttakeText(box, "a", buffer));
  EXPECT_TRUE(unchangedSince(shut, box));
}

TEST_F(FastTakeTest, EmptyQueueEndsTheSweep) {
  char buffer[8];
  queue.sweep().resumeAfter(6);  // a sweep in progress at slot 7
  EXPECT_FALSE(fasttake(box, "a", nullptr, nullptr, nullptr));
  EXPECT_EQ(queue.sweep().sweepIndex(), 0);
  queue.sweep().resumeAfter(6);  // a sweep in progress at slot 7
  EXPECT_FALSE(fasttakeText(box, "a", buffer));
  EXPECT_EQ(queue.sweep().sweepIndex(), 0);
}

TEST_F(FastTakeTest, NumericFormTakesTextMessagesAndDropsTheText) {
  postAt("x", 42);
  ASSERT_TRUE(take(box, "x", nullptr, nullptr, nullptr));
  postTextAt("a", "lost");  // slot 0 keeps 42
  uint32_t p1 = 0;
  EXPECT_TRUE(fasttake(box, "a", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 42u);
  EXPECT_EQ(queue.slot(0).text.view(), "#");
  EXPECT_EQ(messagesInQueue(box), 0);
}

TEST_F(FastTakeTest, TextFormSkipsNumericMessages) {
  postAt("a");
  postTextAt("a", "first");
  postAt("a");
  postTextAt("a", "second");
  char buffer[16];
  ASSERT_TRUE(fasttakeText(box, "a", buffer));
  EXPECT_STREQ(buffer, "first");
  ASSERT_TRUE(fasttakeText(box, "a", buffer));
  EXPECT_STREQ(buffer, "second");
  EXPECT_EQ(queue.topIndex(), 2);  // lowered by one from the taken top
  EXPECT_FALSE(fasttakeText(box, "a", buffer));
  EXPECT_EQ(usedIndexes(), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(queue.sweep().lastOtherIndex(), 0);
}

TEST_F(FastTakeTest, ClearKeepsTheSweepPosition) {
  postAt("a", 1);
  postAt("a", 2);
  postAt("a", 3);
  ASSERT_TRUE(fasttake(box, "a", nullptr, nullptr, nullptr));
  ASSERT_TRUE(fasttake(box, "a", nullptr, nullptr, nullptr));
  clear(box);
  EXPECT_EQ(queue.sweep().sweepIndex(), 2);
  EXPECT_EQ(queue.sweep().sweepId(), makeMsgId("a"));

  // Posted after the clear: slots 0 to 2. The old sweep goes on from slot 2 with the old title.
  postAt("b", 10);
  postAt("a", 11);
  postAt("a", 12);
  uint32_t p1 = 0;
  ASSERT_TRUE(fasttake(box, "b", &p1, nullptr, nullptr));
  EXPECT_EQ(p1, 12u);
  EXPECT_FALSE(fasttake(box, "b", &p1, nullptr, nullptr));
  EXPECT_EQ(usedIndexes(), (std::vector<int32_t>{0, 1}));
}

TEST_F(FastTakeTest, BoundedTextTakeThatDoesNotFitLeavesTheSweepAsItWas) {
  postTextAt("a", "a long text");
  postTextAt("b", "short");
  queue.sweep().follow(makeMsgId("old sweep"));  // what a finished sweep left behind
  const Snapshot before(box);
  char buffer[8];
  size_t needed = 0;
  EXPECT_FALSE(fasttakeTextBounded(box, "a", buffer, sizeof buffer, &needed));
  EXPECT_EQ(needed, 12u);
  EXPECT_TRUE(unchangedSince(before, box));  // sweepId included: no sweep was started

  // A call that fits starts the sweep of its own title.
  ASSERT_TRUE(fasttakeTextBounded(box, "b", buffer, sizeof buffer, &needed));
  EXPECT_STREQ(buffer, "short");
  EXPECT_EQ(queue.sweep().sweepId(), makeMsgId("b"));
  EXPECT_EQ(queue.sweep().sweepIndex(), 2);
}

// Sequences in which setting topIndex to the stale lastOtherIndex would hide a queued message.
// Each leaves `hidden` queued; the sweep must leave it visible to takes and to fastPost.
struct StaleTopCase {
  const char* name;
  void (*run)(Postbox& box);
  int32_t hidden;
};

const StaleTopCase kStaleTopCases[] = {
    {"post behind the sweep",
     [](Postbox& box) {
       post(box, "other", 0, 0, 0);
       for (int i = 0; i < 3; ++i) post(box, "T", 0, 0, 0);
       fasttake(box, "T", nullptr, nullptr, nullptr);  // passes slot 0, takes slot 1
       post(box, "hidden", 0, 0, 0);                   // into slot 1, behind the sweep
       fasttake(box, "T", nullptr, nullptr, nullptr);
       fasttake(box, "T", nullptr, nullptr, nullptr);  // takes the top, slot 3
     },
     1},
    {"text form then numeric form",
     [](Postbox& box) {
       post(box, "other", 0, 0, 0);
       post(box, "T", 0, 0, 0);
       postText(box, "T", "text");
       post(box, "T", 0, 0, 0);
       char buffer[8];
       fasttakeText(box, "T", buffer);                 // skips numeric slot 1, takes slot 2
       fasttake(box, "T", nullptr, nullptr, nullptr);  // takes the top, slot 3
     },
     1},
    {"sweep resumed after a clear",
     [](Postbox& box) {
       post(box, "other", 0, 0, 0);
       post(box, "T", 0, 0, 0);
       post(box, "T", 0, 0, 0);
       fasttake(box, "T", nullptr, nullptr, nullptr);  // lastOtherIndex 0, resumes at 2
       clear(box);
       post(box, "hidden", 0, 0, 0);
       post(box, "hidden", 0, 0, 0);
       post(box, "T", 0, 0, 0);
       fasttake(box, "T", nullptr, nullptr, nullptr);  // takes the top, slot 2
     },
     1},
};

TEST_F(FastTakeTest, TakingTheTopNeverHidesAMessage) {
  for (const StaleTopCase& c : kStaleTopCases) {
    Postbox fresh;
    c.run(fresh);
    EXPECT_EQ(fresh.queue.topIndex(), c.hidden) << c.name;
    EXPECT_EQ(fresh.queue.slot(c.hidden).inUse, 1) << c.name;
    // fastPost must not write over it, and every queued message must still be takeable.
    ASSERT_TRUE(fastPost(fresh, "appended", 0, 0, 0)) << c.name;
    const int32_t queued = fresh.queue.count();
    int32_t taken = 0;
    for (const char* title : {"hidden", "other", "T", "appended"}) {
      while (take(fresh, title, nullptr, nullptr, nullptr)) ++taken;
    }
    EXPECT_EQ(taken, queued) << c.name;
    EXPECT_EQ(fresh.queue.count(), 0) << c.name;
  }
}

}  // namespace
}  // namespace postbox::internal
