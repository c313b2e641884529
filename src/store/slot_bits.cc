/*
 * Lays the bitmap's levels out in one array, lowest first, and searches them without scanning
 * every word. Finding the first member descends from the top word; finding the last one below an
 * index climbs until a word holds a candidate, then descends to it.
 */
#include "slot_bits.h"

namespace postbox::internal {
namespace {

int32_t lowestBit(uint64_t word) { return __builtin_ctzll(word); }
int32_t highestBit(uint64_t word) { return 63 - __builtin_clzll(word); }

}  // namespace

// For 4097 indexes the levels take 65, 2 and 1 words, starting at 0, 65 and 67.
SlotBits::SlotBits(int32_t size) {
  size_t words = (static_cast<size_t>(size) + kWordBits - 1) / kWordBits;
  size_t total = 0;
  do {
    start_[static_cast<size_t>(levels_)] = total;
    size_[static_cast<size_t>(levels_)] = words;
    ++levels_;
    total += words;
    words = (words + kWordBits - 1) / kWordBits;
  } while (size_[static_cast<size_t>(levels_ - 1)] > 1);
  words_.assign(total, 0);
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

int32_t SlotBits::lastBefore(int32_t before) const noexcept {
  if (before <= 0) return -1;
  // Climb while the current word holds no member up to `position`, then descend to the last one.
  size_t position = static_cast<size_t>(before) - 1;
  int level = 0;
  for (;; ++level) {
    const size_t w = position / kWordBits;
    const size_t bit = position % kWordBits;
    // Bit 63 takes the full mask directly, because a shift by 64 is undefined.
    const Word upTo = bit == kWordBits - 1 ? ~Word{0} : (Word{1} << (bit + 1)) - 1;
    const Word rest = wordAt(level, w) & upTo;
    if (rest != 0) {
      position = w * kWordBits + static_cast<size_t>(highestBit(rest));
      break;
    }
    if (w == 0) return -1;  // the top level is a single word, so the climb ends here at the latest
    // Word w has no candidate, so the level above is asked about earlier words. With 5 the sole
    // member and `before` 130, word 2 fails, level 1 finds word 0, and the descent gives 5.
    position = w - 1;
  }
  while (level-- > 0) {
    position = position * kWordBits + static_cast<size_t>(highestBit(wordAt(level, position)));
  }
  return static_cast<int32_t>(position);
}

std::string SlotBits::consistencyError() const {
  for (int level = 1; level < levels_; ++level) {
    for (size_t w = 0; w < wordsAt(level - 1); ++w) {
      const bool summarised = (wordAt(level, w / kWordBits) >> (w % kWordBits) & 1) != 0;
      if (summarised != (wordAt(level - 1, w) != 0)) {
        return "summary bit wrong at level " + std::to_string(level) + ", word " +
               std::to_string(w);
      }
    }
  }
  return "";
}

}  // namespace postbox::internal
