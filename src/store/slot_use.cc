#include "store/slot_use.h"

#include <algorithm>
#include <utility>

namespace postbox {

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

int32_t SlotUse::lastUsedBefore(int32_t before) const noexcept {
  const int32_t last = std::min(before, size_) - 1;  // padding past the end is not in use
  if (last < 0) return -1;
  size_t w = static_cast<size_t>(last) / kWordBits;
  const size_t bit = static_cast<size_t>(last) % kWordBits;
  const Word upTo = bit == kWordBits - 1 ? kFull : (Word{1} << (bit + 1)) - 1;
  Word word = used_[w] & upTo;
  if (word == 0) {
    const int32_t earlier = wordsWithUsed_.lastBefore(static_cast<int32_t>(w));
    if (earlier < 0) return -1;
    w = static_cast<size_t>(earlier);
    word = used_[w];
  }
  return static_cast<int32_t>(w * kWordBits) + 63 - __builtin_clzll(word);
}

}  // namespace postbox
