// A fresh postbox per test, and a snapshot of everything observable in it.
#ifndef POSTBOX_TESTS_QUEUE_FIXTURE_H_
#define POSTBOX_TESTS_QUEUE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ops/operations.h"
#include "store/queue.h"

namespace postbox {

// Every field of the record and of every slot, for tests that a call changed nothing.
struct Snapshot {
  explicit Snapshot(const Postbox& box) : shutdownFlag(box.shutdownFlag) {
    const Msa& q = box.queue;
    fields = {q.capacity(),
              q.sweepIndex,
              q.lastOtherIndex,
              q.count,
              q.topIndex,
              q.takesBlocked,
              static_cast<int64_t>(q.sweepId)};
    for (int32_t i = 0; i < q.capacity(); ++i) {
      const Msp& s = q.slot(i);
      slots.emplace_back(s.inUse, s.id, s.param1, s.param2, s.param3, s.text);
    }
  }
  bool operator==(const Snapshot& other) const {
    return shutdownFlag == other.shutdownFlag && fields == other.fields && slots == other.slots;
  }

  bool shutdownFlag;
  std::vector<int64_t> fields;
  std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t, uint32_t, std::string>> slots;
};

class QueueTest : public ::testing::Test {
 protected:
  // Posts a numeric message and returns the index of the slot it filled.
  int32_t postAt(const char* title, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    return slotFilledBy([&] { EXPECT_TRUE(post(box, title, p1, p2, p3)); });
  }
  int32_t postTextAt(const char* title, const char* text) {
    return slotFilledBy([&] { EXPECT_TRUE(postText(box, title, text)); });
  }
  int32_t fastPostAt(const char* title, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    return slotFilledBy([&] { EXPECT_TRUE(fastPost(box, title, p1, p2, p3)); });
  }

  std::vector<int32_t> usedIndexes() const {
    std::vector<int32_t> used;
    for (int32_t i = 0; i < queue.capacity(); ++i) {
      if (queue.slot(i).inUse != 0) used.push_back(i);
    }
    return used;
  }

  Postbox box;
  Msa& queue = box.queue;

 private:
  template <class Post>
  int32_t slotFilledBy(Post doPost) {
    const std::vector<int32_t> before = usedIndexes();
    doPost();
    for (int32_t i : usedIndexes()) {
      if (std::find(before.begin(), before.end(), i) == before.end()) return i;
    }
    return -1;
  }
};

}  // namespace postbox

#endif  // POSTBOX_TESTS_QUEUE_FIXTURE_H_
