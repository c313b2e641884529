// The index by identifier: each identifier's entries in the order they were added (those added
// first ahead), through the growth of its buckets and removals, and nothing of other identifiers.
#include "sync/id_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace postbox::internal {
namespace {

std::vector<IndexEntry*> entriesOf(const IdIndex& index, uint32_t id) {
  std::vector<IndexEntry*> found;
  for (IndexEntry* entry = index.firstOf(id); entry != nullptr; entry = index.nextOf(*entry)) {
    found.push_back(entry);
  }
  return found;
}

// Random adds and removals over few identifiers (so that they share buckets) and many entries (so
// that the buckets grow), against a list per identifier.
TEST(IdIndex, FindsEachIdentifiersEntriesInTheOrderTheyWereAdded) {
  std::mt19937 random(3);
  IdIndex index;
  std::vector<std::unique_ptr<IndexEntry>> entries;
  std::vector<std::vector<IndexEntry*>> expected(40);
  for (int step = 0; step < 20000; ++step) {
    const uint32_t id = static_cast<uint32_t>(random() % expected.size()) * 7919u;
    auto& ofId = expected[id / 7919u];
    if (random() % 3 != 0 || ofId.empty()) {
      entries.push_back(std::make_unique<IndexEntry>());
      entries.back()->id = id;
      if (random() % 4 == 0) {  // ahead of the others of its identifier
        index.insertFirst(*entries.back());
        ofId.insert(ofId.begin(), entries.back().get());
      } else {
        index.insert(*entries.back());
        ofId.push_back(entries.back().get());
      }
    } else {
      const size_t at = random() % ofId.size();
      index.remove(*ofId[at]);
      ofId.erase(ofId.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (step % 500 != 0) continue;
    size_t total = 0;
    for (uint32_t n = 0; n < expected.size(); ++n) {
      ASSERT_EQ(entriesOf(index, n * 7919u), expected[n]) << "identifier " << n * 7919u;
      ASSERT_EQ(index.holds(n * 7919u), !expected[n].empty());
      total += expected[n].size();
    }
    ASSERT_EQ(index.size(), total);
    ASSERT_EQ(index.empty(), total == 0);
    size_t visited = 0;
    index.forEach([&](const IndexEntry&) { ++visited; });
    ASSERT_EQ(visited, total);
  }
  EXPECT_FALSE(index.holds(1));  // never added
  for (auto& ofId : expected) {
    for (IndexEntry* entry : ofId) index.remove(*entry);
  }
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace postbox::internal
