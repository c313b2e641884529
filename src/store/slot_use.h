// Which slots of the table are in use: a bit per slot, with summaries of its words that find the
// lowest free slot and the highest slot in use below an index in a few word operations.
#ifndef POSTBOX_STORE_SLOT_USE_H_
#define POSTBOX_STORE_SLOT_USE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "slot_bits.h"

namespace postbox::internal {

class SlotUse {
 public:
  // Makes room for slots 0 to size - 1 (at least the current size); new slots are free.
  // Throws std::bad_alloc, and then nothing changed.
  void resize(int32_t size);

  void markUsed(int32_t index) noexcept {
    const size_t w = static_cast<size_t>(index) / kWordBits;
    const Word before = used_[w];
    used_[w] = before | bitOf(index);
    if (before == 0) wordsWithUsed_.insert(static_cast<int32_t>(w));
    if (used_[w] == kFull) wordsWithFree_.erase(static_cast<int32_t>(w));
  }

  void markFree(int32_t index) noexcept {
    const size_t w = static_cast<size_t>(index) / kWordBits;
    const Word before = used_[w];
    used_[w] = before & ~bitOf(index);
    if (before == kFull) wordsWithFree_.insert(static_cast<int32_t>(w));
    if (used_[w] == 0) wordsWithUsed_.erase(static_cast<int32_t>(w));
  }

  bool inUse(int32_t index) const noexcept {
    return (used_[static_cast<size_t>(index) / kWordBits] & bitOf(index)) != 0;
  }

  // The lowest free slot, or -1 when every slot is in use.
  int32_t lowestFree() const noexcept {
    // A small queue has a free slot in the first word: the summary need not be asked.
    if (used_[0] != kFull) return __builtin_ctzll(~used_[0]);
    const int32_t w = wordsWithFree_.first();
    if (w < 0) return -1;
    return w * static_cast<int32_t>(kWordBits) + __builtin_ctzll(~used_[static_cast<size_t>(w)]);
  }

  // Empty when the summaries agree with the bits of the slots; else the first disagreement. For
  // tests: it walks every word.
  std::string consistencyError() const;

  // The highest slot in use below `before`, or -1.
  int32_t lastUsedBefore(int32_t before) const noexcept {
    const int32_t last = (before < size_ ? before : size_) - 1;  // padding is not in use
    if (last < 0) return -1;
    // The word's bits up to `last`, shifted so that `last` is the top bit.
    const size_t shift = kWordBits - 1 - static_cast<size_t>(last) % kWordBits;
    const Word upTo = used_[static_cast<size_t>(last) / kWordBits] << shift;
    if (upTo == 0)
      return lastUsedInWordBefore(static_cast<int32_t>(static_cast<size_t>(last) / kWordBits));
    return last - __builtin_clzll(upTo);
  }

 private:
  using Word = uint64_t;
  static constexpr size_t kWordBits = 64;
  static constexpr Word kFull = ~Word{0};

  static int32_t highestBit(Word word) noexcept { return 63 - __builtin_clzll(word); }
  // The highest slot in use in the words before word `w`, or -1.
  int32_t lastUsedInWordBefore(int32_t w) const noexcept;

  static Word bitOf(int32_t index) noexcept {
    return Word{1} << (static_cast<size_t>(index) % kWordBits);
  }

  std::vector<Word> used_;  // bits past the table's end are set, so they never look free
  int32_t size_ = 0;
  SlotBits wordsWithUsed_;  // words of used_ that are not 0
  SlotBits wordsWithFree_;  // words of used_ that are not full
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SLOT_USE_H_
