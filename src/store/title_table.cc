#include "title_table.h"

#include <utility>

namespace postbox::internal {

TitleTable::Handle TitleTable::insert(uint32_t id) {
  // Every allocation comes first, so that a failure leaves the table as it was.
  if (2 * (size_ + 1) > buckets_.size()) rehash(buckets_.empty() ? 16 : 2 * buckets_.size());
  if (freeHandles_.empty() && titles_.size() == titles_.capacity()) {
    titles_.reserve(titles_.empty() ? 16 : 2 * titles_.size());
    // Room to list every handle as free later, so that erase() cannot fail.
    freeHandles_.reserve(titles_.capacity());
  }
  Handle handle;
  if (freeHandles_.empty()) {
    handle = static_cast<Handle>(titles_.size());
    titles_.emplace_back();
  } else {
    handle = freeHandles_.back();
    freeHandles_.pop_back();
  }
  titles_[handle].id = id;
  buckets_[bucketOf(id)] = Bucket{id, handle};
  ++size_;
  return handle;
}

void TitleTable::rehash(size_t buckets) {
  std::vector<Bucket> old(buckets);
  old.swap(buckets_);
  shift_ = 32;
  for (size_t n = buckets; n > 1; n /= 2) --shift_;
  for (const Bucket& bucket : old) {
    if (bucket.handle != kNone) buckets_[bucketOf(bucket.id)] = bucket;
  }
}

void TitleTable::makeSpare(Handle handle) noexcept {
  Title& title = titles_[handle];
  title.spare = true;
  title.olderSpare = spares_.newest;
  title.newerSpare = kNone;
  if (spares_.newest != kNone) {
    titles_[spares_.newest].newerSpare = handle;
  } else {
    spares_.oldest = handle;
  }
  spares_.newest = handle;
}

void TitleTable::unlistSpare(Handle handle) noexcept {
  Title& title = titles_[handle];
  if (title.olderSpare != kNone) {
    titles_[title.olderSpare].newerSpare = title.newerSpare;
  } else {
    spares_.oldest = title.newerSpare;
  }
  if (title.newerSpare != kNone) {
    titles_[title.newerSpare].olderSpare = title.olderSpare;
  } else {
    spares_.newest = title.olderSpare;
  }
  title.spare = false;
  title.olderSpare = title.newerSpare = kNone;
}

void TitleTable::erase(Handle handle) noexcept {
  useSpare(handle);
  const size_t mask = buckets_.size() - 1;
  size_t hole = bucketOf(titles_[handle].id);
  buckets_[hole] = Bucket();
  titles_[handle] = Title();
  freeHandles_.push_back(handle);  // within the capacity reserved at insert
  --size_;
  // Linear probing without tombstones: pull back every later bucket of the run that could no
  // longer be reached from its home across the hole.
  for (size_t next = (hole + 1) & mask; buckets_[next].handle != kNone; next = (next + 1) & mask) {
    const size_t wanted = home(buckets_[next].id);
    const bool reachable =
        hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
    if (reachable) continue;
    buckets_[hole] = buckets_[next];
    buckets_[next] = Bucket();
    hole = next;
  }
}

void TitleTable::clear() noexcept {
  for (Bucket& bucket : buckets_) bucket = Bucket();
  spares_ = SpareEnds();
  titles_.clear();
  freeHandles_.clear();
  size_ = 0;
}

}  // namespace postbox::internal
