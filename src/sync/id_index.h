// Records found by identifier: the waiters and watches of each title, so that a call looks at
// those of its own title alone. A record carries its own entry (or several, one per identifier),
// so that adding and removing allocate nothing but the occasional larger table of buckets, and a
// table that cannot grow only makes its buckets longer: the index never fails.
#ifndef POSTBOX_SYNC_ID_INDEX_H_
#define POSTBOX_SYNC_ID_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/intrusive_list.h"

namespace postbox::internal {

// One record's place in an IdIndex under one identifier. Records derive from it (or hold entries
// that do) and are found again by a cast.
struct IndexEntry {
  uint32_t id = 0;
  ListLink<IndexEntry> inBucket;
};

class IdIndex {
 public:
  // Throws std::bad_alloc when its first buckets cannot be allocated.
  IdIndex() : buckets_(kFirstBuckets) {}
  IdIndex(const IdIndex&) = delete;
  IdIndex& operator=(const IdIndex&) = delete;

  // Adds `entry` under entry.id, after the entries already there: entries of one identifier are
  // found in the order they were added (those added with insertFirst() ahead of them).
  void insert(IndexEntry& entry) noexcept {
    if (size_ >= buckets_.size()) grow();
    bucketOf(entry.id).pushBack(entry);
    ++size_;
  }
  // Adds `entry` under entry.id, ahead of the entries already there.
  void insertFirst(IndexEntry& entry) noexcept {
    if (size_ >= buckets_.size()) grow();
    bucketOf(entry.id).pushFront(entry);
    ++size_;
  }
  // Requires: `entry` is in the index.
  void remove(IndexEntry& entry) noexcept {
    bucketOf(entry.id).remove(entry);
    --size_;
  }
  // The first entry of `id`, or null; nextOf() gives the others, in the order they were added.
  IndexEntry* firstOf(uint32_t id) const noexcept { return sameIdFrom(bucketOf(id).first(), id); }
  IndexEntry* nextOf(const IndexEntry& entry) const noexcept {
    return sameIdFrom(Bucket::next(entry), entry.id);
  }
  bool holds(uint32_t id) const noexcept { return firstOf(id) != nullptr; }
  bool empty() const noexcept { return size_ == 0; }
  size_t size() const noexcept { return size_; }

  // Calls `visit(entry)` for every entry, which may remove the entry it is given.
  template <class Visit>
  void forEach(Visit visit) noexcept {
    for (Bucket& bucket : buckets_) {
      for (IndexEntry* entry = bucket.first(); entry != nullptr;) {
        IndexEntry* next = Bucket::next(*entry);
        visit(*entry);
        entry = next;
      }
    }
  }
  template <class Visit>
  void forEach(Visit visit) const noexcept {
    for (const Bucket& bucket : buckets_) {
      for (const IndexEntry* entry = bucket.first(); entry != nullptr;
           entry = Bucket::next(*entry)) {
        visit(*entry);
      }
    }
  }
  // Forgets every entry (in a child process after fork(), say).
  void clear() noexcept {
    for (Bucket& bucket : buckets_) bucket.clear();
    size_ = 0;
  }

 private:
  using Bucket = IntrusiveList<IndexEntry, &IndexEntry::inBucket>;

  Bucket& bucketOf(uint32_t id) noexcept { return buckets_[slotOf(id)]; }
  const Bucket& bucketOf(uint32_t id) const noexcept { return buckets_[slotOf(id)]; }
  // Identifiers of titles that differ in one letter differ in their low bits alone: a
  // multiplicative hash spreads them over the buckets.
  size_t slotOf(uint32_t id) const noexcept {
    return static_cast<size_t>((id * uint64_t{0x9E3779B97F4A7C15u}) >> 32) & (buckets_.size() - 1);
  }
  static IndexEntry* sameIdFrom(IndexEntry* entry, uint32_t id) noexcept {
    while (entry != nullptr && entry->id != id) entry = Bucket::next(*entry);
    return entry;
  }
  static constexpr size_t kFirstBuckets = 16;  // a power of two, as every size after it

  // Doubles the buckets, keeping each identifier's entries in order; when memory runs out it
  // keeps the buckets it has.
  void grow() noexcept;

  std::vector<Bucket> buckets_;
  size_t size_ = 0;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_ID_INDEX_H_
