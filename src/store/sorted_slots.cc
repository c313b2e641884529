#include "sorted_slots.h"

#include <algorithm>
#include <utility>

namespace postbox::internal {
namespace {

// How many emptied blocks may lie before the listed ones before they are closed up.
constexpr size_t kLongestGap = 32;

}  // namespace

int32_t SortedSlots::search(int32_t from) const noexcept {
  if (back() < from) return -1;
  const Block& block = blocks_[blockFor(from)];
  const int32_t* items = block.items.get();
  const int32_t* found = std::lower_bound(items + block.begin, items + block.end, from);
  // Past the hole, the next member is above its value, so at or above `from` too.
  return found - items == block.hole ? found[1] : *found;
}

size_t SortedSlots::blockFor(int32_t index) const noexcept {
  const auto found =
      std::partition_point(blocks_.begin() + static_cast<long>(head_), blocks_.end() - 1,
                           [index](const Block& block) { return block.last() < index; });
  return static_cast<size_t>(found - blocks_.begin());
}

void SortedSlots::reserveMore() {
  const size_t listed = blocks_.size() - head_;
  if (listed == 1 && blocks_.back().capacity < kBlockSlots) {
    // A small title's only block, full (so its members start at 0), grows in place; it never
    // needs a second one before it is full at the largest size.
    Block& only = blocks_.back();
    const int32_t capacity = std::min(2 * only.capacity, kBlockSlots);
    std::unique_ptr<int32_t[]> grown(new int32_t[static_cast<size_t>(capacity)]);
    std::copy(only.items.get(), only.items.get() + only.end, grown.get());
    only.items = std::move(grown);
    only.capacity = capacity;
    return;
  }
  const int32_t needed = listed == 0 ? kFirstBlockSlots : kBlockSlots;
  if (spareCapacity_ < needed) {
    spare_.reset(new int32_t[static_cast<size_t>(needed)]);
    spareCapacity_ = needed;
  }
  if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(2, 2 * listed));
}

SortedSlots::Block SortedSlots::blockFromSpare() noexcept {
  Block block;
  block.capacity = spareCapacity_;
  block.items = std::move(spare_);
  spareCapacity_ = 0;
  return block;
}

void SortedSlots::insertElsewhere(int32_t index) noexcept {
  ++size_;
  if (blocks_.empty() || (index > back() && blocks_.back().full())) {
    // The title's first member, or a new highest one beyond a full last block.
    Block block = blockFromSpare();
    block.items[0] = index;
    block.end = 1;
    blocks_.push_back(std::move(block));  // within the capacity reserveOne() made
    return;
  }
  size_t position = blockFor(index);
  if (Block& holed = blocks_[position]; holed.hole != kNoHole) {
    // Where the hole lies next to the index's place, the index fills it, in order.
    const int32_t* items = holed.items.get();
    const int32_t at = static_cast<int32_t>(
        std::lower_bound(items + holed.begin, items + holed.end, index) - items);
    if (at == holed.hole || at == holed.hole + 1) {
      holed.items[static_cast<size_t>(holed.hole)] = index;
      holed.hole = kNoHole;
      return;
    }
    closeHole(holed);
  }
  if (blocks_[position].full()) {
    // Split: the upper half moves to a new block just after it.
    Block& full = blocks_[position];
    Block upper = blockFromSpare();
    const int32_t middle = full.begin + full.capacity / 2;
    upper.end = static_cast<int32_t>(
        std::copy(full.items.get() + middle, full.items.get() + full.end, upper.items.get()) -
        upper.items.get());
    full.end = middle;
    const bool goesUp = index > full.last();
    blocks_.insert(blocks_.begin() + static_cast<long>(position) + 1, std::move(upper));
    if (goesUp) ++position;
  }
  Block& block = blocks_[position];
  int32_t* items = block.items.get();
  int32_t* at = std::lower_bound(items + block.begin, items + block.end, index);
  // The shorter side moves, where the block has room on that side: a queue taken oldest first
  // refills the slots just freed at the front of a title's block, which then costs no move.
  const bool roomBefore = block.begin > 0;
  const bool roomAfter = block.end < block.capacity;
  if (roomBefore && (!roomAfter || at - (items + block.begin) < (items + block.end) - at)) {
    std::move(items + block.begin, at, items + block.begin - 1);
    --block.begin;
    *(at - 1) = index;
  } else {
    std::move_backward(at, items + block.end, items + block.end + 1);
    ++block.end;
    *at = index;
  }
}

void SortedSlots::eraseInside(int32_t index) noexcept {
  const size_t position = blockFor(index);
  Block& block = blocks_[position];
  if (block.hole != kNoHole) closeHole(block);
  int32_t* items = block.items.get();
  int32_t* at = std::lower_bound(items + block.begin, items + block.end, index);
  // Inside the block it stays, as the hole; at one of its ends, the shorter side moves over it.
  if (at > items + block.begin && at < items + block.end - 1) {
    block.hole = static_cast<int32_t>(at - items);
    --size_;
    return;
  }
  removeFrom(block, at);
  --size_;
  if (block.begin == block.end) dropBlock(position);
}

void SortedSlots::removeFrom(Block& block, int32_t* at) noexcept {
  int32_t* items = block.items.get();
  if (at - (items + block.begin) < (items + block.end) - at) {
    std::move_backward(items + block.begin, at, at + 1);
    ++block.begin;
  } else {
    std::move(at + 1, items + block.end, at);
    --block.end;
  }
}

void SortedSlots::closeHole(Block& block) noexcept {
  removeFrom(block, block.items.get() + block.hole);
  block.hole = kNoHole;
}

void SortedSlots::dropBlock(size_t position) noexcept {
  Block& dropped = blocks_[position];
  if (dropped.capacity > spareCapacity_) {
    spare_ = std::move(dropped.items);
    spareCapacity_ = dropped.capacity;
  }
  if (position + 1 == blocks_.size()) {
    blocks_.pop_back();
  } else if (position == head_) {
    blocks_[head_++] = Block();
    if (head_ >= kLongestGap && 2 * head_ >= blocks_.size()) {
      blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<long>(head_));
      head_ = 0;
    }
  } else {
    blocks_.erase(blocks_.begin() + static_cast<long>(position));
  }
}

}  // namespace postbox::internal
