#include "store/slot_bits.h"

#include <algorithm>
#include <cstddef>

namespace postbox {
namespace {

int32_t lowestBit(uint64_t word) { return __builtin_ctzll(word); }
int32_t highestBit(uint64_t word) { return 63 - __builtin_clzll(word); }

}  // namespace

void SlotBits::resize(int32_t size) {
  std::vector<std::vector<Word>> resized;
  size_t words = (static_cast<size_t>(size) + kWordBits - 1) / kWordBits;
  do {
    resized.emplace_back(words, 0);
    words = (words + kWordBits - 1) / kWordBits;
  } while (resized.back().size() > 1);
  if (!levels_.empty()) {
    const std::vector<Word>& bits = levels_[0];
    std::copy(bits.begin(), bits.begin() + static_cast<long>(std::min(bits.size(), resized[0].size())),
              resized[0].begin());
    for (size_t level = 1; level < resized.size(); ++level) {
      const std::vector<Word>& below = resized[level - 1];
      for (size_t w = 0; w < below.size(); ++w) {
        if (below[w] != 0) resized[level][w / kWordBits] |= Word{1} << (w % kWordBits);
      }
    }
  }
  levels_.swap(resized);
}

void SlotBits::insert(int32_t index) noexcept {
  size_t position = static_cast<size_t>(index);
  for (std::vector<Word>& level : levels_) {
    Word& word = level[position / kWordBits];
    const bool wasEmpty = word == 0;
    word |= Word{1} << (position % kWordBits);
    if (!wasEmpty) return;
    position /= kWordBits;
  }
}

void SlotBits::erase(int32_t index) noexcept {
  size_t position = static_cast<size_t>(index);
  for (std::vector<Word>& level : levels_) {
    Word& word = level[position / kWordBits];
    word &= ~(Word{1} << (position % kWordBits));
    if (word != 0) return;
    position /= kWordBits;
  }
}

bool SlotBits::contains(int32_t index) const noexcept {
  const size_t position = static_cast<size_t>(index);
  return (levels_[0][position / kWordBits] >> (position % kWordBits) & 1) != 0;
}

int32_t SlotBits::firstFrom(int32_t from) const noexcept {
  if (from < 0) from = 0;
  // Climb while the rest of the current word holds no member, then descend to the first one.
  size_t position = static_cast<size_t>(from);
  size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size()) return -1;
    const std::vector<Word>& bits = levels_[level];
    const size_t w = position / kWordBits;
    if (w >= bits.size()) return -1;
    const Word rest = bits[w] & (~Word{0} << (position % kWordBits));
    if (rest != 0) {
      position = w * kWordBits + static_cast<size_t>(lowestBit(rest));
      break;
    }
    position = w + 1;
  }
  while (level-- > 0) {
    position = position * kWordBits + static_cast<size_t>(lowestBit(levels_[level][position]));
  }
  return static_cast<int32_t>(position);
}

int32_t SlotBits::lastBefore(int32_t before) const noexcept {
  if (before <= 0) return -1;
  const size_t last = static_cast<size_t>(before) - 1;
  size_t position = last;
  size_t level = 0;
  for (;; ++level) {
    if (level == levels_.size()) return -1;
    const std::vector<Word>& bits = levels_[level];
    size_t w = position / kWordBits;
    if (w >= bits.size()) {  // beyond the set: start from its last index
      w = bits.size() - 1;
      position = w * kWordBits + (kWordBits - 1);
    }
    const int32_t bit = static_cast<int32_t>(position % kWordBits);
    const Word upTo = bit == kWordBits - 1 ? ~Word{0} : (Word{1} << (bit + 1)) - 1;
    const Word rest = bits[w] & upTo;
    if (rest != 0) {
      position = w * kWordBits + static_cast<size_t>(highestBit(rest));
      break;
    }
    if (w == 0) return -1;
    position = w - 1;
  }
  while (level-- > 0) {
    position = position * kWordBits + static_cast<size_t>(highestBit(levels_[level][position]));
  }
  return static_cast<int32_t>(position);
}

}  // namespace postbox
