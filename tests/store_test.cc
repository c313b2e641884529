#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/queue.h"
#include "store/slot_table.h"
#include "store/sorted_slots.h"
#include "store/title_table.h"

namespace postbox::internal {
namespace {

struct IdCase {
  const char* title;
  uint32_t id;
};

TEST(MakeMsgId, KnownTitles) {
  const IdCase cases[] = {
      {"", 20000},
      {"a", 44929},
      {"A", 44929},
      {"abc", 171630},
      {"ABC", 171630},
      {"aBc", 171630},
      {"bc", 96072},
      {"db", 96072},  // different titles, one identifier
      {"a\xE9"
       "b",
       108665},  // a byte from 0x80 up counts as negative
  };
  for (const IdCase& c : cases) EXPECT_EQ(makeMsgId(c.title), c.id) << '"' << c.title << '"';
}

TEST(MakeMsgId, FoldsOnlyAsciiCapitals) {
  // Neighbours of A-Z and Latin-1 capitals are not letters to fold, whatever the locale says.
  EXPECT_NE(makeMsgId("@"), makeMsgId("`"));
  EXPECT_NE(makeMsgId("["), makeMsgId("{"));
  EXPECT_NE(makeMsgId("\xC9"), makeMsgId("\xE9"));
  EXPECT_EQ(makeMsgId("ZZ-9"), makeMsgId("zz-9"));
}

TEST(MakeMsgId, LongTitlesWrapModulo32Bits) {
  const std::string title(100000, 'z');
  uint64_t expected = 20000;
  for (uint64_t position = 1; position <= title.size(); ++position) {
    expected += 257 * position * static_cast<uint64_t>('z');
  }
  EXPECT_EQ(makeMsgId(title.c_str()), static_cast<uint32_t>(expected));
}

TEST(MakeMsgId, NullTitleIsZero) { EXPECT_EQ(makeMsgId(nullptr), 0u); }

TEST(Msa, StartsEmptyWithOneHundredFreeSlots) {
  const Msa queue;
  EXPECT_EQ(queue.capacity(), 100);
  EXPECT_EQ(queue.count(), 0);
  EXPECT_EQ(queue.topIndex(), 0);
  EXPECT_EQ(queue.sweep().sweepIndex(), 0);
  EXPECT_EQ(queue.sweep().lastOtherIndex(), 0);
  EXPECT_EQ(queue.sweep().sweepId(), 0xFFFFFFFFu);
  const Switches switches;
  EXPECT_FALSE(switches.takesBlocked());
  EXPECT_FALSE(switches.shutDown());
  for (int32_t i = 0; i < queue.capacity(); ++i) {
    EXPECT_EQ(queue.slot(i).inUse, 0);
    EXPECT_EQ(queue.slot(i).text.view(), "#");
  }
}

TEST(Msa, GrowsByHalfOnlyAtTheEnd) {
  Msa queue;
  queue.slotAt(99);
  EXPECT_EQ(queue.capacity(), 100);
  const int32_t expected[] = {150, 225, 337, 505, 757, 1135};
  for (int32_t capacity : expected) {
    const Msp& grown = queue.slotAt(queue.capacity());
    EXPECT_EQ(queue.capacity(), capacity);
    EXPECT_EQ(grown.inUse, 0);
    EXPECT_EQ(grown.text.view(), "#");
  }
}

TEST(Msa, MessagesKeepEverythingAcrossGrowth) {
  Msa queue;
  queue.fill(2, 78, 4, 5, 6);
  queue.fillText(3, 77, SlotText::copyOf(std::string(40, 'x')));
  queue.slotAt(100);
  queue.slotAt(150);
  EXPECT_EQ(queue.capacity(), 225);
  const Msp& numeric = queue.slot(2);
  EXPECT_EQ(numeric.inUse, 1);
  EXPECT_EQ(numeric.id, 78u);
  EXPECT_EQ(numeric.param1, 4u);
  EXPECT_EQ(numeric.param2, 5u);
  EXPECT_EQ(numeric.param3, 6u);
  const Msp& text = queue.slot(3);
  EXPECT_EQ(text.inUse, 1);
  EXPECT_EQ(text.id, 77u);
  EXPECT_EQ(text.text.view(), std::string(40, 'x'));
  EXPECT_EQ(queue.highestOf(77, Kind::kText), 3);
  EXPECT_EQ(queue.lowestFree(), 0);
}

TEST(Msa, FindsSlotsThroughItsIndexes) {
  Msa queue;
  queue.fill(0, 5, 0, 0, 0);
  queue.fillText(1, 5, SlotText::copyOf("text"));
  queue.fill(2, 6, 0, 0, 0);
  queue.fill(3, 5, 0, 0, 0);
  queue.fillText(4, 5, SlotText::copyOf("#"));  // the marker: a numeric message
  EXPECT_EQ(queue.highestOf(5, Kind::kNumeric), 4);
  EXPECT_EQ(queue.highestOf(5, Kind::kText), 1);
  EXPECT_EQ(queue.firstOf(5, 2), 3);
  EXPECT_EQ(queue.firstTextOf(5, 2), -1);
  EXPECT_EQ(queue.lastInUseBefore(3), 2);
  EXPECT_EQ(queue.lowestFree(), 5);
  queue.takeAt(0);
  EXPECT_EQ(queue.lowestFree(), 0);
  EXPECT_EQ(queue.firstOf(5, 0), 1);
  EXPECT_FALSE(queue.holds(7));
  queue.clear();
  EXPECT_FALSE(queue.holds(5));
  EXPECT_EQ(queue.lastInUseBefore(100), -1);
}

// The lowest slot of a title at or above a point, through the nearby look and through the index
// (numeric and text kept apart there), against a plain scan: over random layouts, from every slot.
TEST(Msa, FindsTheLowestSlotOfATitleFromAnywhere) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Msa queue;
    constexpr int32_t kSlots = 140;  // the table grows once
    enum Content { kFree, kNumeric, kText, kOther };
    std::vector<Content> layout(kSlots);
    // Sparse titles send the look past the nearby slots to the index.
    std::discrete_distribution<int> pick({6, 1, 1, 2});
    for (int32_t i = 0; i < kSlots; ++i) {
      layout[i] = static_cast<Content>(pick(random));
      if (i < 2 && seed % 2 == 0) layout[i] = i == 0 ? kNumeric : kOther;  // numeric at slot 0
      if (layout[i] == kText) {
        queue.fillText(i, 5, SlotText::copyOf("text"));
      } else {
        queue.fill(i, layout[i] == kOther ? 6 : 5, 0, 0, 0);
      }
    }
    for (int32_t i = 0; i < kSlots; ++i) {
      if (layout[i] == kFree) queue.takeAt(i);
    }
    for (int32_t from = 0; from < kSlots; ++from) {
      int32_t first = -1, firstText = -1;
      for (int32_t i = kSlots - 1; i >= from; --i) {
        if (layout[i] == kNumeric || layout[i] == kText) first = i;
        if (layout[i] == kText) firstText = i;
      }
      ASSERT_EQ(queue.firstOf(5, from), first) << "from " << from;
      ASSERT_EQ(queue.firstTextOf(5, from), firstText) << "from " << from;
    }
  }
}

Msp slotInUse(const char* text) {
  Msp slot;
  slot.inUse = 1;
  slot.id = 9;
  slot.param1 = 1;
  slot.param2 = 2;
  slot.param3 = 3;
  slot.text = SlotText::copyOf(text);
  return slot;
}

TEST(Msp, FreeingLeavesTheMarkerAndTheNumbers) {
  Msp slot = slotInUse("hello");
  EXPECT_TRUE(slot.hasText());
  slot.free();
  EXPECT_EQ(slot.inUse, 0);
  EXPECT_EQ(slot.text.view(), "#");
  EXPECT_FALSE(slot.hasText());
  EXPECT_EQ(slot.id, 9u);
  EXPECT_EQ(slot.param3, 3u);
  EXPECT_TRUE(slotInUse("").hasText());
  EXPECT_TRUE(slotInUse("##").hasText());
}

std::vector<int32_t> members(const SortedSlots& slots) {
  std::vector<int32_t> listed;
  slots.forEach([&](int32_t index) { listed.push_back(index); });
  return listed;
}

// Inserts and erases anywhere, at both ends and in the middle, against an ordered set: among a
// few hundred indexes (one block, growing), and among thousands (blocks that split and empty).
TEST(SortedSlots, KeepsItsMembersInOrderWhereverTheyComeAndGo) {
  for (const int32_t range : {300, 6000}) {
    SCOPED_TRACE("indexes below " + std::to_string(range));
    SortedSlots slots;
    std::set<int32_t> expected;
    std::mt19937 random(3);
    for (int round = 0; round < 40000; ++round) {
      // Mostly inserts in the first half, mostly erases in the second.
      const bool inserting = random() % 4 != 0 ? round < 20000 : round >= 20000;
      const int32_t index = static_cast<int32_t>(random() % static_cast<uint32_t>(range));
      if (expected.count(index) == 0 && inserting) {
        slots.reserveOne();
        slots.insert(index);
        expected.insert(index);
      } else if (expected.count(index) != 0 && !inserting) {
        slots.erase(index);
        expected.erase(index);
      }
      if (round % 97 == 0 || range < 1000) {
        ASSERT_EQ(members(slots), std::vector<int32_t>(expected.begin(), expected.end()))
            << "round " << round;
      }
      ASSERT_EQ(slots.size(), expected.size());
      const int32_t from = static_cast<int32_t>(random() % static_cast<uint32_t>(range));
      const auto next = expected.lower_bound(from);
      ASSERT_EQ(slots.firstFrom(from), next == expected.end() ? -1 : *next) << "round " << round;
      if (!expected.empty()) {
        ASSERT_EQ(slots.back(), *expected.rbegin());
      }
    }
  }
}

// A queue taken oldest first erases inside a title's blocks and refills the slot at once, or
// after other changes: each pattern against an ordered set, over several blocks.
TEST(SortedSlots, RefillsWhatItErasedInsideItsBlocks) {
  struct Pattern {
    const char* what;
    int32_t erasedBeforeRefill;  // members erased, then reinserted in the same order
    int32_t strayEvery;          // every this many rounds, a change elsewhere (0: never)
  };
  const Pattern patterns[] = {
      {"each slot refilled at once", 1, 0},
      {"two erased, then both refilled", 2, 0},
      {"refilled at once, with a change elsewhere now and then", 1, 7},
  };
  for (const Pattern& pattern : patterns) {
    SCOPED_TRACE(pattern.what);
    SortedSlots slots;
    std::set<int32_t> expected;
    constexpr int32_t kMembers = 3000;
    for (int32_t i = 0; i < kMembers; ++i) {
      slots.reserveOne();
      slots.insert(2 * i);
      expected.insert(2 * i);
    }
    std::mt19937 random(5);
    for (int32_t round = 0; round < 4000; ++round) {
      std::vector<int32_t> erased;
      for (int32_t e = 0; e < pattern.erasedBeforeRefill; ++e) {
        const int32_t index = 2 * (1 + (round * 7 + e * 13) % (kMembers - 2));
        if (expected.erase(index) == 0) continue;
        slots.erase(index);
        erased.push_back(index);
      }
      if (pattern.strayEvery != 0 && round % pattern.strayEvery == 0) {
        const int32_t stray = 2 * static_cast<int32_t>(random() % kMembers) + 1;  // odd: apart
        if (expected.insert(stray).second) {
          slots.reserveOne();
          slots.insert(stray);
        } else {
          expected.erase(stray);
          slots.erase(stray);
        }
      }
      for (const int32_t index : erased) {
        slots.reserveOne();
        slots.insert(index);
        expected.insert(index);
      }
      ASSERT_EQ(slots.size(), expected.size());
      const int32_t from = static_cast<int32_t>(random() % (2 * kMembers));
      const auto next = expected.lower_bound(from);
      ASSERT_EQ(slots.firstFrom(from), next == expected.end() ? -1 : *next) << "round " << round;
      ASSERT_EQ(slots.front(), *expected.begin());
      ASSERT_EQ(slots.back(), *expected.rbegin());
      if (round % 50 == 0) {
        ASSERT_EQ(members(slots), std::vector<int32_t>(expected.begin(), expected.end()))
            << "round " << round;
      }
    }
    // Holes left behind (one erase inside each stretch of 300), then emptied from both ends, so
    // that the ends meet them.
    for (int32_t index = 301; index < 2 * kMembers; index += 600) {
      const auto member = expected.lower_bound(index);
      if (member == expected.end()) break;
      slots.erase(*member);
      expected.erase(member);
    }
    while (!expected.empty()) {
      const int32_t index = expected.size() % 2 == 0 ? *expected.begin() : *expected.rbegin();
      slots.erase(index);
      expected.erase(index);
      ASSERT_EQ(slots.size(), expected.size());
      if (!expected.empty()) {
        ASSERT_EQ(slots.firstFrom(0), *expected.begin());
      }
    }
    EXPECT_TRUE(slots.empty());
  }
}

// A sweep takes a large title's members from the front, a take from the back: each end empties
// blocks one after another.
TEST(SortedSlots, EmptiesFromEitherEnd) {
  for (const bool fromFront : {true, false}) {
    SortedSlots slots;
    constexpr int32_t kMembers = 40000;  // enough emptied blocks at the front to close the gap
    for (int32_t i = 0; i < kMembers; ++i) {
      slots.reserveOne();
      slots.insert(2 * i);
    }
    for (int32_t n = 0; n < kMembers; ++n) {
      const int32_t expectedFirst = fromFront ? 2 * n : 0;
      ASSERT_EQ(slots.firstFrom(0), expectedFirst);
      slots.erase(fromFront ? slots.front() : slots.back());
      ASSERT_EQ(slots.size(), static_cast<size_t>(kMembers - n - 1));
    }
    EXPECT_TRUE(slots.empty());
    slots.reserveOne();
    slots.insert(7);
    EXPECT_EQ(slots.firstFrom(0), 7);
  }
}

// The table over several pages against plain sets of the slots in use and free: the lowest free
// slot, the last in use below any index, and the pages made and given back.
TEST(SlotTable, AgreesWithAPlainTableAcrossPages) {
  SlotTable table(100, heapPages());
  std::set<int32_t> used;
  std::set<int32_t> free;
  for (int32_t i = 0; i < 100; ++i) free.insert(i);
  std::mt19937 random(11);
  constexpr size_t kMost = 5 * SlotTable::kPageSlots;
  for (int round = 0; round < 60000; ++round) {
    // Fill towards kMost, then drain, then fill again: pages are made, emptied and given back.
    const bool filling = (round / 20000) % 2 == 0;
    if ((filling && random() % 5 != 0 && used.size() < kMost) || used.empty()) {
      const int32_t index = table.lowestFree();
      const int32_t capacity = table.capacity();
      const SlotTable::Ref slot = table.prepare(index);
      for (int32_t i = capacity; i < table.capacity(); ++i) free.insert(i);
      table.markUsed(slot);
      used.insert(index);
      free.erase(index);
    } else {
      auto chosen = used.lower_bound(static_cast<int32_t>(random() % table.capacity()));
      if (chosen == used.end()) chosen = used.begin();
      const int32_t index = *chosen;
      table.mutableSlot(index).free();
      table.markFree(table.refTo(index));
      used.erase(chosen);
      free.insert(index);
    }
    ASSERT_EQ(table.lowestFree(), free.empty() ? table.capacity() : *free.begin());
    const int32_t before = static_cast<int32_t>(random() % (table.capacity() + 1));
    const auto below = used.lower_bound(before);
    ASSERT_EQ(table.lastUsedBefore(before), below == used.begin() ? -1 : *std::prev(below))
        << "before " << before;
    if (round % 2000 == 0) {
      ASSERT_EQ(table.consistencyError(), "") << "round " << round;
      for (int32_t i = 0; i < table.capacity(); ++i) {
        ASSERT_EQ(table.inUse(i), used.count(i) != 0) << "slot " << i;
      }
    }
  }
  // In memory: the first page, the others with a slot in use, and at most one empty page besides.
  std::set<int32_t> pagesUsed = {0};
  for (const int32_t index : used) pagesUsed.insert(index / SlotTable::kPageSlots);
  EXPECT_LE(table.pagesInMemory(), pagesUsed.size() + 1);
  EXPECT_GE(table.pagesInMemory(), pagesUsed.size());
}

// A page after the first whose slots are all free is given back, but for the lowest such page; a
// free slot's parameters are what a text message posted into it later reports, so a given-back
// page keeps them, unless they are all 0.
TEST(Msa, GivesBackFreePagesButKeepsTheirParameters) {
  constexpr int32_t kPage = SlotTable::kPageSlots;
  Msa queue;
  for (int32_t i = 0; i < 4 * kPage; ++i) {
    const uint32_t n = i < 3 * kPage ? static_cast<uint32_t>(i) : 0;  // page 3: all 0
    queue.fill(queue.lowestFree(), 5, n, n + (n != 0 ? 1 : 0), n + (n != 0 ? 2 : 0));
  }
  EXPECT_EQ(queue.table().pagesInMemory(), 4u);
  while (queue.count() > 0) queue.takeAt(queue.highestOf(5, Kind::kNumeric));
  EXPECT_EQ(queue.consistencyError(), "");
  // The first page, and page 1, kept for the next posts; pages 2 and 3 given back, and of them
  // only page 2 keeps numbers.
  EXPECT_EQ(queue.table().pagesInMemory(), 2u);
  EXPECT_EQ(queue.table().pagesKeepingParams(), 1u);
  const int32_t inPage2 = 2 * kPage + 7;
  const uint32_t n = static_cast<uint32_t>(inPage2);
  EXPECT_EQ(queue.slot(inPage2).inUse, 0);
  EXPECT_EQ(queue.paramsAt(inPage2), (std::array<uint32_t, 3>{n, n + 1, n + 2}));
  EXPECT_EQ(queue.paramsAt(3 * kPage + 7), (std::array<uint32_t, 3>{0, 0, 0}));

  queue.fillText(inPage2, 6, SlotText::copyOf("late"));
  const Msp& text = queue.slot(inPage2);
  EXPECT_EQ(text.text.view(), "late");
  EXPECT_EQ(text.param1, n);
  EXPECT_EQ(text.param3, n + 2);
  EXPECT_EQ(queue.paramsAt(inPage2 + 1), (std::array<uint32_t, 3>{n + 1, n + 2, n + 3}));
  EXPECT_EQ(queue.table().pagesKeepingParams(), 0u);
  EXPECT_EQ(queue.consistencyError(), "");
  queue.clear();
  EXPECT_EQ(queue.table().pagesInMemory(), 1u);  // the first page only
  EXPECT_EQ(queue.table().pagesKeepingParams(), 2u);
  EXPECT_EQ(queue.consistencyError(), "");
}

// Many titles come and go: erasing entries out of insertion order must keep every other one
// reachable, and freed handles must be reused.
TEST(TitleTable, FindsEveryEntryThroughInsertsAndErases) {
  TitleTable::SpareEnds spares;
  TitleTable table(spares);
  std::map<uint32_t, TitleTable::Handle> expected;
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    const uint32_t id = random() % 700 * 2654435761u;  // spread over the whole range
    const auto known = expected.find(id);
    if (known == expected.end()) {
      expected[id] = table.findOrInsert(id);
    } else if (random() % 2 == 0) {
      table.erase(known->second);
      expected.erase(known);
    }
    ASSERT_EQ(table.size(), expected.size());
  }
  std::set<TitleTable::Handle> handles;
  for (const auto& [id, handle] : expected) {
    EXPECT_EQ(table.find(id), handle);
    EXPECT_EQ(table[handle].id, id);
    handles.insert(handle);
  }
  EXPECT_EQ(handles.size(), expected.size());
  EXPECT_LT(*handles.rbegin(), 700u);  // erased handles were reused
  EXPECT_EQ(table.find(12345), TitleTable::kNone);
}

TEST(TitleTable, AnErasedTitleIsNotFoundOnceItsHandleIsReused) {
  TitleTable::SpareEnds spares;
  TitleTable table(spares);
  const TitleTable::Handle first = table.findOrInsert(11);
  ASSERT_EQ(table.find(11), first);
  table.erase(first);
  const TitleTable::Handle second = table.findOrInsert(22);
  EXPECT_EQ(second, first);
  EXPECT_EQ(table.find(11), TitleTable::kNone);
  EXPECT_EQ(table.find(22), second);
  table.clear();
  EXPECT_EQ(table.find(22), TitleTable::kNone);
}

}  // namespace
}  // namespace postbox::internal
