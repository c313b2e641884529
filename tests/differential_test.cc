// The library's operations against the reference model on seeded random sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "model/operation_sequence.h"

namespace postbox::internal::differential {
namespace {

// POSTBOX_DIFFERENTIAL_SEEDS and POSTBOX_DIFFERENTIAL_LENGTH scale a run up (the long CI step);
// POSTBOX_DIFFERENTIAL_SEED re-runs the one seed that a failure printed.
uint64_t fromEnvironment(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

std::vector<Operation> sequenceFor(uint64_t seed, size_t length) {
  Generator generator(seed);
  std::vector<Operation> operations;
  operations.reserve(length);
  for (size_t step = 0; step < length; ++step) operations.push_back(generator.next(step, length));
  return operations;
}

void checkSequence(const std::vector<Operation>& operations, uint64_t seed) {
  if (const auto divergence = runSideBySide(operations, 97)) {
    FAIL() << "seed " << seed << " (re-run with POSTBOX_DIFFERENTIAL_SEED=" << seed
           << "): " << explain(operations, *divergence);
  }
}

void checkSeed(uint64_t seed, size_t length) { checkSequence(sequenceFor(seed, length), seed); }

// Appends `kind` on `title` with a random text and random null out-parameters.
void addOperation(std::vector<Operation>& operations, std::mt19937& random, Kind kind,
                  uint8_t title) {
  Operation op;
  op.kind = kind;
  op.title = title;
  op.text = static_cast<uint8_t>(random() % 7);
  op.nullMask = static_cast<uint8_t>(random() % 4);
  operations.push_back(op);
}

// Debug builds (the sanitizer presets) compare after every operation, so they run fewer.
#if defined(NDEBUG)
constexpr uint64_t kSeeds = 40;
constexpr size_t kLength = 8000;
constexpr size_t kGrowthLength = 60000;
#else
constexpr uint64_t kSeeds = 8;
constexpr size_t kLength = 4000;
constexpr size_t kGrowthLength = 15000;
#endif

TEST(Differential, RandomSequencesMatchTheModel) {
  const uint64_t seeds = fromEnvironment("POSTBOX_DIFFERENTIAL_SEEDS", kSeeds);
  const size_t length = fromEnvironment("POSTBOX_DIFFERENTIAL_LENGTH", kLength);
  const uint64_t only = fromEnvironment("POSTBOX_DIFFERENTIAL_SEED", 0);
  if (only != 0) {
    checkSeed(only, length);
    return;
  }
  for (uint64_t seed = 1; seed <= seeds && !HasFailure(); ++seed) checkSeed(seed, length);
}

// Long sequences take the table into thousands of slots before they drain it.
TEST(Differential, GrowthIntoThousandsOfSlots) { checkSeed(0xC0FFEE, kGrowthLength); }

// Hundreds of titles, each posted, asked for and removed in turn while few messages are queued:
// the library drops the index entries of titles that left the queue and reuses them for new ones,
// and a title asked for just after it left must not find its successor's messages.
TEST(Differential, ManyTitlesComeAndGo) {
  std::mt19937 random(9);
  std::vector<Operation> operations;
  auto add = [&](Kind kind, uint32_t title) {
    addOperation(operations, random, kind, static_cast<uint8_t>(8 + title % 248));  // numbered
  };
  const Kind arrivals[] = {Kind::kPost, Kind::kPostText, Kind::kFastPost};
  const Kind askings[] = {Kind::kTake, Kind::kTakeText,  Kind::kFasttake,
                          Kind::kGrab, Kind::kDelivered, Kind::kFasttakeText};
  for (uint32_t title = 0; title < 5000; ++title) {
    for (int i = 0; i < 3; ++i) add(arrivals[random() % 3], title);
    add(askings[random() % 6], title);
    add(Kind::kTakeRemoveAll, title);
    operations.back().nullMask = 3;          // removes every message of the title
    add(arrivals[random() % 3], title + 1);  // a new title, perhaps in the entry just dropped
    add(askings[random() % 6], title);
    add(askings[random() % 6], title + 247);  // the title before
  }
  checkSequence(operations, 9);
}

// Pages of free slots are given back and made again; a free slot's numbers stay what a text
// posted into it reports: numeric messages over three pages, drained or cleared, then texts
// posted over them (and numeric messages, which overwrite the numbers).
TEST(Differential, PagesGivenBackKeepTheNumbersOfTheirSlots) {
#if !defined(NDEBUG)
  GTEST_SKIP() << "tens of thousands of steps over thousands of slots: too many for the debug "
                  "builds, which compare the whole state after every step";
#endif
  std::mt19937 random(23);
  std::vector<Operation> operations;
  auto add = [&](Kind kind, uint8_t title, uint32_t number) {
    addOperation(operations, random, kind, title);
    operations.back().text = 3;  // "hello": a text payload
    operations.back().nullMask = 0;
    operations.back().param1 = number;
    operations.back().param2 = 7;
    operations.back().param3 = number % 5;
  };
  constexpr uint32_t kSlots = 3 * 4096 + 10;
  for (const Kind drain : {Kind::kTake, Kind::kClear}) {
    for (uint32_t i = 0; i < kSlots; ++i) add(Kind::kPost, 0, i + 1);
    if (drain == Kind::kClear) {
      add(Kind::kClear, 0, 0);
    } else {
      for (uint32_t i = 0; i < kSlots; ++i) add(Kind::kTake, 0, 0);
    }
    for (uint32_t i = 0; i < 2 * 4096 + 20; ++i) {
      add(i % 3 == 0 ? Kind::kPost : Kind::kPostText, 1, 1000000 + i);
    }
    add(Kind::kSnapshot, 0, 0);
    for (uint32_t i = 0; i < 2 * 4096 + 20; ++i) add(Kind::kTakeRemoveAll, 1, 0);
  }
  checkSequence(operations, 23);
}

// Past 4096 slots the slot-use summaries have a second level. A table of 5743 slots: filled,
// thinned out and refilled at random; then only a few messages at its bottom stay under a high
// top, so that the searches downwards from the top climb the summaries across 4096 slots; then
// drained.
TEST(Differential, TablesBeyondOneSummaryWord) {
  std::mt19937 random(17);
  std::vector<Operation> operations;
  auto add = [&](Kind kind, uint8_t title) {
    addOperation(operations, random, kind, title);
    operations.back().param1 = static_cast<uint32_t>(random() % 3);  // numbers that differ
  };
  const uint8_t poolTitles = static_cast<uint8_t>(titlePool().size());
  auto anyPoolTitle = [&] { return static_cast<uint8_t>(random() % poolTitles); };
  const uint8_t bottomTitle = 200, topTitle = 201;  // numbered titles, outside the pool
  for (int i = 0; i < 10; ++i) add(Kind::kPost, bottomTitle);
  for (int i = 10; i < 4200; ++i) {
    add(i % 9 == 0 ? Kind::kPostText : Kind::kFastPost, anyPoolTitle());
  }
  const Kind thinning[] = {Kind::kTake,         Kind::kFasttake, Kind::kTakeText, Kind::kPost,
                           Kind::kFasttakeText, Kind::kGrab,     Kind::kDelivered};
  for (int i = 0; i < 1500; ++i) add(thinning[random() % 7], anyPoolTitle());
  for (uint8_t title = 0; title < poolTitles; ++title) {
    add(Kind::kTakeRemoveAll, title);
    operations.back().nullMask = 3;  // every message of the title
  }
  for (int i = 0; i < 50; ++i) add(Kind::kFastPost, topTitle);
  for (int i = 0; i < 30; ++i) add(Kind::kFasttake, topTitle);
  for (int i = 0; i < 30; ++i) add(Kind::kTake, topTitle);
  for (int i = 0; i < 1000; ++i) add(Kind::kPost, anyPoolTitle());
  for (int i = 0; i < 4000; ++i) add(i % 2 == 0 ? Kind::kFasttake : Kind::kTake, anyPoolTitle());
  checkSequence(operations, 17);
}

// A title taken oldest first for long enough stops keeping its slots in slot order, and makes
// them again for the takes, sweeps and removals that go by slot. Turns of each on one title of
// both kinds, beside another title that shares its slots.
TEST(Differential, TitlesTakenOldestFirstAndThenBySlot) {
  std::mt19937 random(31);
  std::vector<Operation> operations;
  auto add = [&](Kind kind, uint8_t title) {
    addOperation(operations, random, kind, title);
    operations.back().param1 = static_cast<uint32_t>(random() % 1000);
  };
  const uint8_t fifoTitle = 202, otherTitle = 203;  // numbered titles, outside the pool
  auto arrival = [&](int i) {
    add(i % 5 == 0 ? Kind::kPostText : Kind::kPost, i % 7 == 0 ? otherTitle : fifoTitle);
  };
  const Kind bySlot[] = {Kind::kTake, Kind::kTakeText, Kind::kTakeForce,    Kind::kTakeRemoveAll,
                         Kind::kGrab, Kind::kFasttake, Kind::kFasttakeText, Kind::kSnapshot};
  for (int turn = 0; turn < 4; ++turn) {
    for (int i = 0; i < 300; ++i) arrival(i);
    for (int i = 0; i < 1200; ++i) {
      add(i % 5 == 0 ? Kind::kTakeOldestTextBounded : Kind::kTakeOldest, fifoTitle);
      arrival(i);
    }
    for (int i = 0; i < 200; ++i) {
      add(bySlot[random() % 8], fifoTitle);
      arrival(i);
    }
  }
  checkSequence(operations, 31);
}

}  // namespace
}  // namespace postbox::internal::differential
