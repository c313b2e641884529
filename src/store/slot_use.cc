#include "slot_use.h"

#include <algorithm>
#include <utility>

namespace postbox::internal {

void SlotUse::resize(int32_t size) {
  const size_t words = (static_cast<size_t>(size) + kWordBits - 1) / kWordBits;
  std::vector<Word> used(words, 0);
  SlotBits withUsed(static_cast<int32_t>(words));
  SlotBits withFree(static_cast<int32_t>(words));
  std::copy(used_.begin(), used_.end(), used.begin());
  // The old end padding becomes free slots; the new end gets padding of its own.
  for (int32_t i = size_; i < static_cast<int32_t>(words * kWordBits); ++i) {
    const Word bit = bitOf(i);
    used[static_cast<size_t>(i) / kWordBits] = i < size
                                                   ? used[static_cast<size_t>(i) / kWordBits] & ~bit
                                                   : used[static_cast<size_t>(i) / kWordBits] | bit;
  }
  for (size_t w = 0; w < words; ++w) {
    if (used[w] != 0) withUsed.insert(static_cast<int32_t>(w));
    if (used[w] != kFull) withFree.insert(static_cast<int32_t>(w));
  }
  used_.swap(used);
  wordsWithUsed_ = std::move(withUsed);
  wordsWithFree_ = std::move(withFree);
  size_ = size;
}

std::string SlotUse::consistencyError() const {
  for (int32_t i = size_; i < static_cast<int32_t>(used_.size() * kWordBits); ++i) {
    if ((used_[static_cast<size_t>(i) / kWordBits] & bitOf(i)) == 0) return "end padding not set";
  }
  for (size_t w = 0; w < used_.size(); ++w) {
    const int32_t word = static_cast<int32_t>(w);
    if (wordsWithUsed_.contains(word) != (used_[w] != 0)) {
      return "words-with-used summary wrong at word " + std::to_string(w);
    }
    if (wordsWithFree_.contains(word) != (used_[w] != kFull)) {
      return "words-with-free summary wrong at word " + std::to_string(w);
    }
  }
  const std::string error = wordsWithUsed_.consistencyError();
  return error.empty() ? wordsWithFree_.consistencyError() : error;
}

int32_t SlotUse::lastUsedInWordBefore(int32_t w) const noexcept {
  const int32_t earlier = wordsWithUsed_.lastBefore(w);
  if (earlier < 0) return -1;
  return earlier * static_cast<int32_t>(kWordBits) +
         highestBit(used_[static_cast<size_t>(earlier)]);
}

}  // namespace postbox::internal
