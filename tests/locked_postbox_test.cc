// The postbox behind its lock makes the slot table's next page with the lock released, once a
// queue has grown into a second page, and gives that page back when the queue shrinks.
#include "sync/locked_postbox.h"

#include <gtest/gtest.h>

#include "ops/operations.h"

namespace postbox::internal {
namespace {

size_t pagesInMemory(LockedPostbox& shared) {
  return shared.inspect([](const Postbox& box) { return box.queue.table().pagesInMemory(); });
}

void postMessages(LockedPostbox& shared, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    ASSERT_TRUE(shared.run([](Postbox& box) { return post(box, "grow", 1, 2, 3); }));
  }
}

TEST(LockedPostbox, MakesTheNextPageAheadOnceTheQueueGrowsAndGivesItBack) {
  LockedPostbox shared;
  postMessages(shared, SlotTable::kPageSlots);
  EXPECT_EQ(pagesInMemory(shared), 1u);  // a queue within its first page makes none ahead
  postMessages(shared, 1);
  EXPECT_EQ(pagesInMemory(shared), 3u);  // the second page, and the third made ahead
  postMessages(shared, SlotTable::kPageSlots);
  EXPECT_EQ(pagesInMemory(shared), 4u);  // the third was ready; the fourth is made ahead
  shared.run([](Postbox& box) { clear(box); });
  EXPECT_EQ(pagesInMemory(shared), 1u);
  EXPECT_EQ(shared.inspect([](const Postbox& box) { return box.queue.consistencyError(); }), "");
}

}  // namespace
}  // namespace postbox::internal
