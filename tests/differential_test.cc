// The library's operations against the reference model on seeded random sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "model/operation_sequence.h"

namespace postbox::differential {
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

void checkSeed(uint64_t seed, size_t length) {
  const std::vector<Operation> operations = sequenceFor(seed, length);
  if (const auto divergence = runSideBySide(operations, 97)) {
    FAIL() << "seed " << seed << " (re-run with POSTBOX_DIFFERENTIAL_SEED=" << seed
           << "): " << explain(operations, *divergence);
  }
}

TEST(Differential, RandomSequencesMatchTheModel) {
  const uint64_t seeds = fromEnvironment("POSTBOX_DIFFERENTIAL_SEEDS", 40);
  const size_t length = fromEnvironment("POSTBOX_DIFFERENTIAL_LENGTH", 8000);
  const uint64_t only = fromEnvironment("POSTBOX_DIFFERENTIAL_SEED", 0);
  if (only != 0) {
    checkSeed(only, length);
    return;
  }
  for (uint64_t seed = 1; seed <= seeds && !HasFailure(); ++seed) checkSeed(seed, length);
}

// Long sequences take the table into thousands of slots before they drain it.
TEST(Differential, GrowthIntoThousandsOfSlots) { checkSeed(0xC0FFEE, 60000); }

}  // namespace
}  // namespace postbox::differential
