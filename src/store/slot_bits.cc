#include "store/slot_bits.h"

#include <algorithm>

namespace postbox {
namespace {

int32_t lowestBit(uint64_t word) { return __builtin_ctzll(word); }
int32_t highestBit(uint64_t word) { return 63 - __builtin_clzll(word); }

}  // namespace

void SlotBits::resize(int32_t size) {
  SlotBits resized;
  size_t words = (static_cast<size_t>(size) + kWordBits - 1) / kWordBits;
  size_t total = 0;
  do {
    resized.start_[static_cast<size_t>(resized.levels_)] = total;
    resized.size_[static_cast<size_t>(resized.levels_)] = words;
    ++resized.levels_;
    total += words;
    words = (words + kWordBits - 1) / kWordBits;
  } while (resized.size_[static_cast<size_t>(resized.levels_ - 1)] > 1);
  resized.words_.assign(total, 0);
  if (levels_ > 0) {
    const size_t kept = std::min(wordsAt(0), resized.wordsAt(0));
    std::copy(words_.begin(), words_.begin() + static_cast<long>(kept), resized.words_.begin());
    for (int level = 1; level < resized.levels_; ++level) {
      for (size_t w = 0; w < resized.wordsAt(level - 1); ++w) {
        if (resized.wordAt(level - 1, w) != 0) {
          resized.words_[resized.start_[static_cast<size_t>(level)] + w / kWordBits] |=
              Word{1} << (w % kWordBits);
        }
      }
    }
  }
  swap(resized);
}

int32_t SlotBits::first() const noexcept {
  int level = levels_ - 1;
  if (wordAt(level, 0) == 0) return -1;
  size_t position = 0;
  for (; level >= 0; --level) {
    position = position * kWordBits + static_cast<size_t>(lowestBit(wordAt(level, position)));
  }
  return static_cast<int32_t>(position);
}

int32_t SlotBits::firstFrom(int32_t from) const noexcept {
  // Climb while the rest of the current word holds no member, then descend to the first one.
  size_t position = static_cast<size_t>(std::max(from, 0));
  int level = 0;
  for (;; ++level) {
    if (level == levels_) return -1;
    const size_t w = position / kWordBits;
    if (w >= wordsAt(level)) return -1;
    const Word rest = wordAt(level, w) & (~Word{0} << (position % kWordBits));
    if (rest != 0) {
      position = w * kWordBits + static_cast<size_t>(lowestBit(rest));
      break;
    }
    position = w + 1;
  }
  while (level-- > 0) {
    position = position * kWordBits + static_cast<size_t>(lowestBit(wordAt(level, position)));
  }
  return static_cast<int32_t>(position);
}

int32_t SlotBits::lastBefore(int32_t before) const noexcept {
  if (before <= 0) return -1;
  size_t position = static_cast<size_t>(before) - 1;  // the last index to look at
  int level = 0;
  for (;; ++level) {
    if (level == levels_) return -1;
    size_t w = position / kWordBits;
    if (w >= wordsAt(level)) {  // beyond the set: start from its last index
      w = wordsAt(level) - 1;
      position = w * kWordBits + (kWordBits - 1);
    }
    const size_t bit = position % kWordBits;
    const Word upTo = bit == kWordBits - 1 ? ~Word{0} : (Word{1} << (bit + 1)) - 1;
    const Word rest = wordAt(level, w) & upTo;
    if (rest != 0) {
      position = w * kWordBits + static_cast<size_t>(highestBit(rest));
      break;
    }
    if (w == 0) return -1;
    position = w - 1;
  }
  while (level-- > 0) {
    position = position * kWordBits + static_cast<size_t>(highestBit(wordAt(level, position)));
  }
  return static_cast<int32_t>(position);
}

}  // namespace postbox
