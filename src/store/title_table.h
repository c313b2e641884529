// The slots of each message identifier, by kind. Entries keep their place (a handle) from insert
// to erase, so a slot can remember its title's entry; an open-addressing table of small buckets
// finds the handle of an identifier.
#ifndef POSTBOX_STORE_TITLE_TABLE_H_
#define POSTBOX_STORE_TITLE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kind.h"
#include "sorted_slots.h"

namespace postbox::internal {

class TitleTable {
 public:
  using Handle = uint32_t;
  static constexpr Handle kNone = 0xFFFFFFFFu;

  // The ends of the list of spares (below), written whenever a title empties or gets a message
  // again. The table's owner keeps them where it likes: the queue record keeps them on the line
  // that every post and take writes anyway, so that the lines every call reads to find a title
  // stay unwritten.
  struct SpareEnds {
    Handle oldest = kNone;
    Handle newest = kNone;
  };

  explicit TitleTable(SpareEnds& spareEnds) noexcept : spares_(spareEnds) {}
  TitleTable(const TitleTable&) = delete;
  TitleTable& operator=(const TitleTable&) = delete;

  // The ends of a title's messages of one kind in posting order, a list linked through the
  // slots; -1 when it has none.
  struct PostingOrder {
    int32_t oldest = -1;
    int32_t newest = -1;
  };

  // A title's messages of one kind.
  struct OfKind {
    int32_t count = 0;
    PostingOrder order;
    // Their slots in ascending order, for the takes and sweeps that go by slot. A title taken
    // oldest first needs only its posting order, and keeping both costs every post and take of
    // it, so the sorted slots stop being kept once they have gone unread for as long as the
    // title's messages take to turn over, and are made again from the posting order when next
    // read (Msa::sortedOf). Callers serialise every call, the const ones included.
    mutable bool sortedKept = true;
    // Removals since the sorted slots were last read.
    mutable int32_t removalsUnread = 0;
    mutable SortedSlots sorted;  // last: a title taken oldest first never reads it
  };

  // An entry starts a cache line, and what every post and take of a numeric title reads and
  // writes lies in that line: when calls come from several threads, each call then waits for
  // one line of its title's entry to come from another core's cache, not two.
  struct alignas(64) Title {
    uint32_t id = 0;
    // Its messages of both kinds, the sum of the two counts below kept apart, so that telling
    // whether the title is empty reads this line alone, not the text half's.
    int32_t count = 0;
    // While it is a spare (empty, kept for its title's next message): its neighbours in the list
    // of spares, oldest first.
    bool spare = false;
    Handle olderSpare = kNone;
    Handle newerSpare = kNone;
    OfKind numeric;
    OfKind text;
    bool empty() const noexcept { return count == 0; }
    OfKind& ofKind(Kind kind) noexcept { return kind == Kind::kText ? text : numeric; }
    const OfKind& ofKind(Kind kind) const noexcept { return kind == Kind::kText ? text : numeric; }
  };

  // The handle of `id`, or kNone.
  // It writes nothing, so that calls of other threads keep the table's lines in their caches.
  Handle find(uint32_t id) const noexcept {
    if (buckets_.empty()) return kNone;
    return buckets_[bucketOf(id)].handle;
  }
  // The handle of `id`, with an empty entry made when there is none. Throws std::bad_alloc, and
  // then the table is unchanged.
  Handle findOrInsert(uint32_t id) {
    const Handle found = find(id);
    return found != kNone ? found : insert(id);
  }
  // Removes the entry, which must be empty.
  void erase(Handle handle) noexcept;

  // Spares: emptied entries kept for their titles' next messages, so that a title posted and
  // taken over and over does not allocate. They are listed oldest first, so that the one dropped
  // when there are too many is the one longest unused, never a title in use right now.
  void makeSpare(Handle handle) noexcept;
  // Takes the entry off the list of spares if it is one (its title has a message again).
  void useSpare(Handle handle) noexcept {
    if (titles_[handle].spare) unlistSpare(handle);
  }
  Handle oldestSpare() const noexcept { return spares_.oldest; }
  // Removes every entry.
  void clear() noexcept;

  Title& operator[](Handle handle) noexcept { return titles_[handle]; }
  const Title& operator[](Handle handle) const noexcept { return titles_[handle]; }
  size_t size() const noexcept { return size_; }

  template <class Visit>
  void forEach(Visit visit) const {
    for (const Bucket& bucket : buckets_) {
      if (bucket.handle != kNone) visit(bucket.handle, titles_[bucket.handle]);
    }
  }

 private:
  struct Bucket {
    uint32_t id = 0;
    Handle handle = kNone;
  };

  // Fibonacci hashing spreads nearby identifiers (titles differing in one letter) apart.
  size_t home(uint32_t id) const noexcept {
    return static_cast<size_t>((id * 0x9E3779B1u) >> shift_) & (buckets_.size() - 1);
  }
  // The bucket that holds `id`, or the empty one where it would go.
  size_t bucketOf(uint32_t id) const noexcept {
    size_t at = home(id);
    while (buckets_[at].handle != kNone && buckets_[at].id != id) {
      at = (at + 1) & (buckets_.size() - 1);
    }
    return at;
  }
  // Makes an entry for `id`, which has none.
  Handle insert(uint32_t id);
  void unlistSpare(Handle handle) noexcept;
  void rehash(size_t buckets);

  std::vector<Bucket> buckets_;  // a power of two of them, at most half used
  std::vector<Title> titles_;    // by handle; erased ones are listed in freeHandles_
  std::vector<Handle> freeHandles_;
  size_t size_ = 0;
  int shift_ = 32;
  SpareEnds& spares_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_TITLE_TABLE_H_
