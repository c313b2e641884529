#include "sorted_slots.h"

#include <algorithm>

namespace postbox::internal {

int32_t SortedSlots::search(int32_t from) const noexcept {
  const int32_t* found = std::lower_bound(begin(), end(), from);
  return found == end() ? -1 : *found;
}

void SortedSlots::reserveMore() { items_.reserve(std::max<size_t>(4, 2 * items_.size())); }

void SortedSlots::insertBelowBack(int32_t index) noexcept {
  const auto first = items_.begin() + static_cast<long>(head_);
  const auto at = std::lower_bound(first, items_.end(), index);
  if (head_ > 0 && at - first < items_.end() - at) {
    // Shift the shorter, lower part down into the gap.
    std::move(first, at, first - 1);
    --head_;
    *(at - 1) = index;
  } else {
    items_.insert(at, index);
  }
}

void SortedSlots::eraseInside(int32_t index) noexcept {
  const auto first = items_.begin() + static_cast<long>(head_);
  const auto at = std::lower_bound(first, items_.end(), index);
  if (at - first < items_.end() - at) {
    std::move_backward(first, at, at + 1);  // the lower part moves up over it
    dropFront();
  } else {
    items_.erase(at);
  }
}

void SortedSlots::closeGap() noexcept {
  items_.erase(items_.begin(), items_.begin() + static_cast<long>(head_));  // keeps the capacity
  head_ = 0;
}

}  // namespace postbox::internal
