// The slot indexes of one title and kind, in ascending order, with cheap removal at both ends.
// They are kept in blocks of at most kBlockSlots indexes, so that a title of millions of
// messages grows by adding a block, never by copying all of its indexes.
#ifndef POSTBOX_STORE_SORTED_SLOTS_H_
#define POSTBOX_STORE_SORTED_SLOTS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace postbox::internal {

class SortedSlots {
 public:
  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }
  int32_t front() const noexcept { return blocks_[head_].first(); }
  int32_t back() const noexcept { return blocks_.back().last(); }

  // The smallest member at or above `from`, or -1. A sweep usually finds its next slot first.
  int32_t firstFrom(int32_t from) const noexcept {
    if (empty()) return -1;
    return front() >= from ? front() : search(from);
  }

  // Makes room so that the next insert cannot allocate. Throws std::bad_alloc.
  void reserveOne() {
    // A title whose one block has room, or one with room for a new block, needs nothing.
    if (!blocks_.empty() && &blocks_.back() == &blocks_[head_] && !blocks_.back().full()) return;
    if (spareCapacity_ == kBlockSlots && blocks_.size() < blocks_.capacity()) return;
    reserveMore();
  }
  // Requires: reserveOne() since the last insert, and `index` is not a member.
  void insert(int32_t index) noexcept {
    // The common case: the new slot is the title's highest, and its last block has room.
    if (!blocks_.empty()) {
      Block& last = blocks_.back();
      if (last.end < last.capacity && (empty() || index > last.last())) {
        last.items[static_cast<size_t>(last.end++)] = index;
        ++size_;
        return;
      }
    }
    insertElsewhere(index);
  }
  // Requires: `index` is a member.
  void erase(int32_t index) noexcept {
    if (index == back()) {  // an ordinary take: the title's highest slot
      Block& last = blocks_.back();
      --last.end;
      if (last.hole != kNoHole && last.hole == last.end - 1) {  // the hole is last now: it goes
        --last.end;
        last.hole = kNoHole;
      }
      if (last.end == last.begin) {
        if (--size_ == 0) {
          last.begin = last.end = 0;  // the only block stays, empty
        } else {
          dropBlock(blocks_.size() - 1);
        }
        return;
      }
      --size_;
    } else if (index == front()) {  // a sweep's step: the title's lowest slot
      Block& first = blocks_[head_];
      ++first.begin;
      if (first.hole == first.begin) {  // the hole is first now: it goes
        ++first.begin;
        first.hole = kNoHole;
      }
      if (first.begin == first.end) dropBlock(head_);
      --size_;
    } else {
      eraseInside(index);
    }
  }

  // Removes every member.
  void clear() noexcept {
    blocks_.clear();
    head_ = 0;
    size_ = 0;
  }

  // Calls visit(index) for every member, in ascending order.
  template <class Visit>
  void forEach(Visit visit) const {
    for (size_t b = head_; b < blocks_.size(); ++b) {
      for (int32_t i = blocks_[b].begin; i < blocks_[b].end; ++i) {
        if (i != blocks_[b].hole) visit(blocks_[b].items[static_cast<size_t>(i)]);
      }
    }
  }

 private:
  static constexpr int32_t kBlockSlots = 1024;
  // A title's first block starts this small and doubles while it is its only one.
  static constexpr int32_t kFirstBlockSlots = 4;

  static constexpr int32_t kNoHole = -1;

  // Members in items[begin .. end), but for the hole: a member erased from inside the block
  // stays there, its value still in order between its neighbours, until another change in the
  // block needs it moved. A queue taken oldest first refills the slot it has just freed, and
  // that insert fills the hole: neither moves the block's other members. The hole, when there is
  // one, lies strictly inside (begin < hole < end - 1), so the ends are always members. A listed
  // block is never empty, except the one kept while the set is empty (a title posted and taken
  // one message at a time then never allocates).
  struct Block {
    int32_t begin = 0;
    int32_t end = 0;
    int32_t capacity = 0;
    int32_t hole = kNoHole;
    std::unique_ptr<int32_t[]> items;
    int32_t first() const noexcept { return items[static_cast<size_t>(begin)]; }
    int32_t last() const noexcept { return items[static_cast<size_t>(end - 1)]; }
    bool full() const noexcept { return end - begin == capacity; }
  };

  // The rare paths stay out of line even under link-time optimisation, so that the common ones
  // above are small enough to inline into every operation that removes a message.
  int32_t search(int32_t from) const noexcept;
  // reserveOne() when the only block is full, or there are several.
  void reserveMore();
  // The listed block that holds, or would hold, `index`: the first whose last member is not
  // below it, or the last block.
  size_t blockFor(int32_t index) const noexcept;
  [[gnu::noinline]] void insertElsewhere(int32_t index) noexcept;
  // Requires: `index` is a member, neither the first nor the last.
  [[gnu::noinline]] void eraseInside(int32_t index) noexcept;
  // Removes the item at `at` from the block, moving the items on its shorter side over it.
  static void removeFrom(Block& block, int32_t* at) noexcept;
  // Removes the block's hole, as removeFrom() removes an item.
  static void closeHole(Block& block) noexcept;
  // Unlists the emptied block at `position`, which is not the only one, keeping its storage as the
  // spare when it is larger.
  void dropBlock(size_t position) noexcept;
  Block blockFromSpare() noexcept;

  // Listed blocks are blocks_[head_ ..]; the ones before head_ are a gap left by a sweep, which
  // empties blocks at the front one after another.
  std::vector<Block> blocks_;
  size_t head_ = 0;
  size_t size_ = 0;
  // Storage for the next block that an insert needs, made ready by reserveOne().
  std::unique_ptr<int32_t[]> spare_;
  int32_t spareCapacity_ = 0;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SORTED_SLOTS_H_
