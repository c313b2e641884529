#include "sync/id_index.h"

#include <new>

namespace postbox::internal {

void IdIndex::grow() noexcept {
  std::vector<Bucket> larger;
  try {
    larger.resize(buckets_.size() * 2);
  } catch (const std::bad_alloc&) {
    return;  // the buckets fill up beyond one entry each, and still work
  }
  std::swap(buckets_, larger);
  // Entries of one identifier share a bucket: moved in order, they stay in order.
  for (Bucket& old : larger) {
    while (!old.empty()) {
      IndexEntry& entry = old.popFront();
      bucketOf(entry.id).pushBack(entry);
    }
  }
}

}  // namespace postbox::internal
