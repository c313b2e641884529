// A fresh postbox per test, and a snapshot of everything observable in it.
#ifndef POSTBOX_TESTS_QUEUE_FIXTURE_H_
#define POSTBOX_TESTS_QUEUE_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ops/operations.h"
#include "store/queue.h"

namespace postbox::internal {

// Every field of the record, its switches and every slot, for tests that a call changed nothing.
struct Snapshot {
  explicit Snapshot(const Postbox& box) {
    const Msa& q = box.queue;
    // The order is fixed, so equal positions in two snapshots mean the same field.
    fields = {{"shutdownFlag", box.switches.shutDown()},
              {"capacity", q.capacity()},
              {"sweepIndex", q.sweep().sweepIndex()},
              {"lastOtherIndex", q.sweep().lastOtherIndex()},
              {"count", q.count()},
              {"topIndex", q.topIndex()},
              {"takesBlocked", box.switches.takesBlocked()},
              {"sweepId", q.sweep().sweepId()}};
    for (int32_t i = 0; i < q.capacity(); ++i) {
      const Msp& s = q.slot(i);
      // paramsAt still reports the numbers of a free slot whose page was given back, so a change
      // to those is noticed too.
      const auto [param1, param2, param3] = q.paramsAt(i);
      // The text is stored as a string of its own, so later changes to the slot cannot alter the
      // snapshot.
      slots.emplace_back(s.inUse, s.id, param1, param2, param3, s.text.view());
    }
  }

  // 64 bits hold signed indexes and unsigned identifiers alike: a sweepId of 0xFFFFFFFF stays
  // 4294967295 and does not become -1.
  std::vector<std::pair<const char*, int64_t>> fields;
  std::vector<std::tuple<int32_t, uint32_t, uint32_t, uint32_t, uint32_t, std::string>> slots;
};

// Succeeds when `box` is as `before` recorded it; otherwise names the first difference.
inline ::testing::AssertionResult unchangedSince(const Snapshot& before, const Postbox& box) {
  const Snapshot now(box);
  for (size_t i = 0; i < before.fields.size(); ++i) {
    if (now.fields[i].second != before.fields[i].second) {
      return ::testing::AssertionFailure()
             << before.fields[i].first << " was " << before.fields[i].second << ", is now "
             << now.fields[i].second;
    }
  }
  auto describe = [](const auto& slot) {
    return "{inUse " + std::to_string(std::get<0>(slot)) + ", id " +
           std::to_string(std::get<1>(slot)) + ", params " + std::to_string(std::get<2>(slot)) +
           " " + std::to_string(std::get<3>(slot)) + " " + std::to_string(std::get<4>(slot)) +
           ", text \"" + std::get<5>(slot) + "\"}";
  };
  // Capacity is among the fields already found equal, so both slot lists have the same length and
  // the index is valid in each.
  for (size_t i = 0; i < before.slots.size(); ++i) {
    if (now.slots[i] != before.slots[i]) {
      return ::testing::AssertionFailure() << "slot " << i << " was " << describe(before.slots[i])
                                           << ", is now " << describe(now.slots[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

class QueueTest : public ::testing::Test {
 protected:
  // Posts a numeric message and returns the index of the slot it filled.
  int32_t postAt(const char* title, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    // A refused post is recorded as a test failure but does not stop the test; the helper then
    // returns -1.
    return slotFilledBy([&] { EXPECT_TRUE(post(box, title, p1, p2, p3)); });
  }
  int32_t postTextAt(const char* title, const char* text) {
    return slotFilledBy([&] { EXPECT_TRUE(postText(box, title, text)); });
  }
  int32_t fastPostAt(const char* title, uint32_t p1 = 0, uint32_t p2 = 0, uint32_t p3 = 0) {
    return slotFilledBy([&] { EXPECT_TRUE(fastPost(box, title, p1, p2, p3)); });
  }

  // Walks the whole capacity, not just up to topIndex, so the result doesn't rely on the top that
  // tests are checking. Indexes come out ascending.
  std::vector<int32_t> usedIndexes() const {
    std::vector<int32_t> used;
    for (int32_t i = 0; i < queue.capacity(); ++i) {
      if (queue.slot(i).inUse != 0) used.push_back(i);
    }
    return used;
  }

  Postbox box;
  // An alias into box, so tests see each operation's effect at once.
  Msa& queue = box.queue;

 private:
  // Finds the slot by comparing the indexes in use before and after the post. With 1 and 2 in use
  // before and 0, 1 and 2 after, it returns 0. It expects doPost to fill one slot at most; with
  // several, only the lowest new one is reported.
  template <class Post>
  int32_t slotFilledBy(Post doPost) {
    const std::vector<int32_t> before = usedIndexes();
    doPost();
    // The indexes are read again after the post, so a slot added by growth, such as 100, is found
    // as well.
    for (int32_t i : usedIndexes()) {
      if (std::find(before.begin(), before.end(), i) == before.end()) return i;
    }
    return -1;
  }
};

}  // namespace postbox::internal

#endif  // POSTBOX_TESTS_QUEUE_FIXTURE_H_
