// The slot indexes of one title and kind, in ascending order, with cheap removal at both ends.
#ifndef POSTBOX_STORE_SORTED_SLOTS_H_
#define POSTBOX_STORE_SORTED_SLOTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace postbox::internal {

class SortedSlots {
 public:
  bool empty() const noexcept { return head_ == items_.size(); }
  size_t size() const noexcept { return items_.size() - head_; }
  int32_t front() const noexcept { return items_[head_]; }
  int32_t back() const noexcept { return items_.back(); }

  // The smallest member at or above `from`, or -1. A sweep usually finds its next slot first.
  int32_t firstFrom(int32_t from) const noexcept {
    if (empty()) return -1;
    return front() >= from ? front() : search(from);
  }

  // Makes room so that the next insert cannot allocate. Throws std::bad_alloc.
  void reserveOne() {
    if (items_.size() == items_.capacity()) reserveMore();
  }
  // Requires: reserveOne() since the last insert, and `index` is not a member.
  void insert(int32_t index) noexcept {
    if (empty() || index > back()) {
      items_.push_back(index);  // the common case: the new slot is the title's highest
    } else {
      insertBelowBack(index);
    }
  }
  // Requires: `index` is a member.
  void erase(int32_t index) noexcept {
    if (index == back()) {  // an ordinary take: the title's highest slot
      if (size() > 1) {
        items_.pop_back();
      } else {
        items_.clear();
        head_ = 0;
      }
    } else if (index == front()) {
      dropFront();  // a sweep's step: the title's lowest slot
    } else {
      eraseInside(index);
    }
  }

  const int32_t* begin() const noexcept { return items_.data() + head_; }
  const int32_t* end() const noexcept { return items_.data() + items_.size(); }

 private:
  // The rare paths stay out of line even under link-time optimisation, so that the common ones
  // above are small enough to inline into every operation that removes a message.
  int32_t search(int32_t from) const noexcept;
  void reserveMore();
  [[gnu::noinline]] void insertBelowBack(int32_t index) noexcept;
  // Requires: `index` is a member, neither the first nor the last.
  [[gnu::noinline]] void eraseInside(int32_t index) noexcept;
  // Widens the gap at the front by one; closes it once it is long and as long as the members.
  void dropFront() noexcept {
    ++head_;
    if (head_ >= kLongestGap && head_ * 2 >= items_.size()) closeGap();
  }
  [[gnu::noinline]] void closeGap() noexcept;

  static constexpr size_t kLongestGap = 32;

  // Members live in items_[head_ ..]; the slots before head_ are a gap left by removals at the
  // front, which a sweep makes one after another.
  std::vector<int32_t> items_;
  size_t head_ = 0;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SORTED_SLOTS_H_
