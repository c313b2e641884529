// A set of slot indexes as a bitmap with summary levels, so that the first member at or after an
// index and the last member before one are found in a few word operations at any table size.
#ifndef POSTBOX_STORE_SLOT_BITS_H_
#define POSTBOX_STORE_SLOT_BITS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace postbox::internal {

class SlotBits {
 public:
  SlotBits() = default;
  // An empty set of indexes 0 to size - 1. Throws std::bad_alloc.
  explicit SlotBits(int32_t size);

  void insert(int32_t index) noexcept {
    size_t position = static_cast<size_t>(index);
    for (int level = 0; level < levels_; ++level) {
      Word& word = words_[start_[level] + position / kWordBits];
      const bool wasEmpty = word == 0;
      word |= Word{1} << (position % kWordBits);
      if (!wasEmpty) return;
      position /= kWordBits;
    }
  }

  void erase(int32_t index) noexcept {
    size_t position = static_cast<size_t>(index);
    for (int level = 0; level < levels_; ++level) {
      Word& word = words_[start_[level] + position / kWordBits];
      word &= ~(Word{1} << (position % kWordBits));
      if (word != 0) return;
      position /= kWordBits;
    }
  }

  bool contains(int32_t index) const noexcept {
    const size_t position = static_cast<size_t>(index);
    return (words_[position / kWordBits] >> (position % kWordBits) & 1) != 0;
  }
  // The smallest member, or -1.
  int32_t first() const noexcept;
  // The largest member below `before`, or -1. Requires: before <= the set's size.
  int32_t lastBefore(int32_t before) const noexcept;

  // Empty when every summary bit says whether its word below holds a member; else the first
  // disagreement. For tests: it walks every level.
  std::string consistencyError() const;

 private:
  using Word = uint64_t;
  static constexpr size_t kWordBits = 64;
  // Six levels of 64 cover every index a 32-bit signed count can reach.
  static constexpr int kMaxLevels = 6;

  size_t wordsAt(int level) const noexcept { return size_[static_cast<size_t>(level)]; }
  Word wordAt(int level, size_t w) const noexcept {
    return words_[start_[static_cast<size_t>(level)] + w];
  }

  // Level 0 has a bit per index; each higher level has a bit per word of the level below, set
  // while that word is not zero. The top level is a single word. All levels share one array.
  std::vector<Word> words_;
  std::array<size_t, kMaxLevels> start_{};
  std::array<size_t, kMaxLevels> size_{};
  int levels_ = 0;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SLOT_BITS_H_
