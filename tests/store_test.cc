#include <gtest/gtest.h>

#include <string>

#include "store/queue.h"

namespace postbox {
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
  EXPECT_EQ(queue.count, 0);
  EXPECT_EQ(queue.topIndex, 0);
  EXPECT_EQ(queue.sweepIndex, 0);
  EXPECT_EQ(queue.lastOtherIndex, 0);
  EXPECT_EQ(queue.takesBlocked, 0);
  EXPECT_EQ(queue.sweepId, 0xFFFFFFFFu);
  for (int32_t i = 0; i < queue.capacity(); ++i) {
    EXPECT_EQ(queue.slot(i).inUse, 0);
    EXPECT_EQ(queue.slot(i).text, "#");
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
    EXPECT_EQ(grown.text, "#");
  }
}

TEST(Msa, MessagesKeepEverythingAcrossGrowth) {
  Msa queue;
  Msp& slot = queue.slotAt(3);
  slot = Msp{1, 77, 4, 5, 6, std::string(40, 'x')};  // a text too long for the inline buffer
  queue.slotAt(100);
  queue.slotAt(150);
  const Msp& kept = queue.slot(3);
  EXPECT_EQ(kept.inUse, 1);
  EXPECT_EQ(kept.id, 77u);
  EXPECT_EQ(kept.param1, 4u);
  EXPECT_EQ(kept.param2, 5u);
  EXPECT_EQ(kept.param3, 6u);
  EXPECT_EQ(kept.text, std::string(40, 'x'));
}

TEST(Msp, FreeingLeavesTheMarkerAndTheNumbers) {
  Msp slot{1, 9, 1, 2, 3, "hello"};
  EXPECT_TRUE(slot.hasText());
  slot.free();
  EXPECT_EQ(slot.inUse, 0);
  EXPECT_EQ(slot.text, "#");
  EXPECT_FALSE(slot.hasText());
  EXPECT_EQ(slot.id, 9u);
  EXPECT_EQ(slot.param3, 3u);
  EXPECT_TRUE((Msp{1, 9, 1, 2, 3, ""}.hasText()));
  EXPECT_TRUE((Msp{1, 9, 1, 2, 3, "##"}.hasText()));
}

}  // namespace
}  // namespace postbox
