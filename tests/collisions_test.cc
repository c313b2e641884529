// The collision watch's memory is bounded: what it remembers up to the bound, and what it no
// longer remembers past it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/collisions.h"

namespace postbox::internal {
namespace {

std::vector<std::string> reported;
void record(uint32_t id, const char* title, const char* earlierTitle) {
  reported.push_back(std::to_string(id) + " " + title + " " + earlierTitle);
}

class CollisionWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reported.clear();
    watch.setReport(record);
  }
  CollisionWatch watch;
};

TEST_F(CollisionWatchTest, RemembersSpellingsUpToItsBoundAndNoMore) {
  constexpr uint32_t kShared = 1;
  watch.note("first", kShared);
  // Every spelling but one of the bound, each of an identifier of its own.
  for (uint32_t id = 2; id < CollisionWatch::kMaxSpellings; ++id) {
    watch.note(("title " + std::to_string(id)).c_str(), id);
  }
  ASSERT_TRUE(reported.empty());
  watch.note("second", kShared);  // the last one the bound allows
  EXPECT_EQ(reported, std::vector<std::string>{"1 second first"});
  watch.note("third", kShared);  // past the bound: neither remembered nor reported
  watch.note("fresh", 9999);
  watch.note("fresher", 9999);
  EXPECT_EQ(reported.size(), 1u);

  watch.setReport(nullptr);  // forgets everything, so the bound starts over
  watch.setReport(record);
  watch.note("fresh", 9999);
  watch.note("fresher", 9999);
  EXPECT_EQ(reported.back(), "9999 fresher fresh");
}

TEST_F(CollisionWatchTest, ALongerTitleThanItsBoundIsNeitherRememberedNorReported) {
  const std::string longest(CollisionWatch::kMaxTitleBytes, 'a');
  const std::string tooLong(CollisionWatch::kMaxTitleBytes + 1, 'b');
  watch.note(tooLong.c_str(), 7);
  watch.note(longest.c_str(), 7);
  EXPECT_TRUE(reported.empty());  // the one too long was not remembered
  watch.note(tooLong.c_str(), 7);
  EXPECT_TRUE(reported.empty());  // nor reported
  watch.note("short", 7);
  EXPECT_EQ(reported, std::vector<std::string>{"7 short " + longest});
}

TEST_F(CollisionWatchTest, OnlyCapitalsFoldAndEachSpellingIsReportedOnce) {
  watch.note("Job", 3);
  watch.note("jOB", 3);  // the same title
  watch.note(
      "j\xc3\x96"
      "b",
      3);
  watch.note(
      "j\xc3\x96"
      "B",
      3);  // the same again: only A-Z fold
  watch.note(
      "j\xc3\xb6"
      "b",
      3);  // another spelling
  EXPECT_EQ(reported, (std::vector<std::string>{"3 j\xc3\x96"
                                                "b job",
                                                "3 j\xc3\xb6"
                                                "b job"}));
}

}  // namespace
}  // namespace postbox::internal
