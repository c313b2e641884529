// The bounds of titles: how many messages an identifier may have queued, what a post to a full
// title does, how many posts a bound has turned away or made room for, and whether the title is
// closed to posts. A bound outlives its title's messages, so it is kept apart from the title
// index; a title without one costs a post one test while no title has a bound or is closed.
#ifndef POSTBOX_STORE_BOUNDS_H_
#define POSTBOX_STORE_BOUNDS_H_

#include <cstdint>
#include <unordered_map>

namespace postbox::internal {

// What a post to a full title does.
enum class WhenFull : int32_t { kRefuse = 0, kDropOldest = 1 };

struct Bound {
  int32_t limit = 0;  // 0: none (the counts are kept)
  WhenFull whenFull = WhenFull::kRefuse;
  uint64_t dropped = 0;  // messages discarded to make room
  uint64_t refused = 0;  // posts that queued nothing
  bool closed = false;   // every post is refused, whatever the limit
};

class Bounds {
 public:
  bool empty() const noexcept { return bounds_.empty(); }
  // The bound of `id`, or null when it never had one. The last identifier asked for is
  // remembered, found or not: a producer posts one title over and over.
  Bound* find(uint32_t id) noexcept {
    if (bounds_.empty()) return nullptr;
    if (lastKnown_ && lastId_ == id) return last_;
    const auto found = bounds_.find(id);
    lastKnown_ = true;
    lastId_ = id;
    last_ = found == bounds_.end() ? nullptr : &found->second;
    return last_;
  }
  const Bound* find(uint32_t id) const noexcept {
    const auto found = bounds_.find(id);
    return found == bounds_.end() ? nullptr : &found->second;
  }
  // The bound of `id`, made when it has none. Throws std::bad_alloc.
  Bound& findOrMake(uint32_t id) {
    Bound* found = find(id);
    if (found != nullptr) return *found;
    Bound& made = bounds_[id];
    lastKnown_ = false;  // it may have been remembered as missing
    return made;
  }

 private:
  // A map's elements stay where they are while it grows, so the last one found stays valid.
  std::unordered_map<uint32_t, Bound> bounds_;
  bool lastKnown_ = false;
  uint32_t lastId_ = 0;
  Bound* last_ = nullptr;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_BOUNDS_H_
