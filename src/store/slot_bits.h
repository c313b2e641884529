// A set of slot indexes as a bitmap with summary levels, so that the first member at or after an
// index and the last member before one are found in a few word operations at any table size.
#ifndef POSTBOX_STORE_SLOT_BITS_H_
#define POSTBOX_STORE_SLOT_BITS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace postbox {

class SlotBits {
 public:
  // Makes room for indexes 0 to size - 1; members stay members, new indexes are not members.
  // Throws std::bad_alloc, and then the set is unchanged.
  void resize(int32_t size);

  void insert(int32_t index) noexcept;
  void erase(int32_t index) noexcept;
  bool contains(int32_t index) const noexcept;

  // The smallest member at or above `from`, or -1.
  int32_t firstFrom(int32_t from) const noexcept;
  // The largest member below `before`, or -1.
  int32_t lastBefore(int32_t before) const noexcept;

  void swap(SlotBits& other) noexcept { levels_.swap(other.levels_); }

 private:
  using Word = uint64_t;
  static constexpr int32_t kWordBits = 64;

  // levels_[0] has a bit per index; each higher level has a bit per word of the level below,
  // set while that word is not zero. The top level is a single word.
  std::vector<std::vector<Word>> levels_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_SLOT_BITS_H_
