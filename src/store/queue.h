// The queue record, and what one library instance works on.
#ifndef POSTBOX_STORE_QUEUE_H_
#define POSTBOX_STORE_QUEUE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bounds.h"
#include "kind.h"
#include "msg_id.h"
#include "page_memory.h"
#include "slot.h"
#include "slot_table.h"
#include "sorted_slots.h"
#include "switches.h"
#include "title_table.h"

namespace postbox::internal {

// Where a fast-take sweep stands: the part of the queue record that only the fast takes change.
class Sweep {
 public:
  // Where the next fast take resumes; 0 while no sweep is in progress.
  int32_t sweepIndex() const noexcept { return sweepIndex_; }
  bool inProgress() const noexcept { return sweepIndex_ != 0; }
  // The identifier the current sweep looks for.
  uint32_t sweepId() const noexcept { return sweepId_; }
  // The slot most recently passed by a numeric fast take that held another title's message.
  int32_t lastOtherIndex() const noexcept { return lastOtherIndex_; }

  void follow(uint32_t id) noexcept { sweepId_ = id; }
  void notePassedOther(int32_t index) noexcept { lastOtherIndex_ = index; }
  void resumeAfter(int32_t index) noexcept { sweepIndex_ = index + 1; }
  void end() noexcept { sweepIndex_ = 0; }

 private:
  int32_t sweepIndex_ = 0;
  int32_t lastOtherIndex_ = 0;  // never reset
  uint32_t sweepId_ = 0xFFFFFFFFu;
};

// What the calls since the log was last forgotten changed, for the threads that wait on the queue.
// Each call posts or removes messages of at most one identifier, or clears them all, so the log
// of one call is exact; the library reads and forgets it after every call while threads wait.
struct ChangeLog {
  bool posted = false;
  Kind postedKind = Kind::kNumeric;
  uint32_t postedId = 0;
  bool removed = false;
  bool cleared = false;
  uint32_t removedId = 0;
  bool limitChanged = false;   // a title's bound was set, changed or removed
  bool closedChanged = false;  // the title of `closedChangedId` was closed or reopened
  uint32_t closedChangedId = 0;
  bool titleStarted = false;  // the post found no message of its identifier queued
  bool titleEmptied = false;  // the removal left none of its identifier queued
};

// The queue record: a table of slots that grows by half when the slot past its end is asked for,
// with indexes that answer the operations' scans without walking the table: the free slots, the
// slots in use, and the slots of each identifier by kind. The record keeps its own rules: slots
// change only through its methods, which keep the indexes, `count` and `topIndex` in step (no slot
// in use ever lies above `topIndex`).
class Msa {
 public:
  static constexpr int32_t kInitialCapacity = 100;

  // Its pages will come from `pages`. Throws std::bad_alloc when the first table cannot be
  // allocated.
  explicit Msa(const PageMemory& pages = heapPages());

  int32_t capacity() const noexcept { return slots_.capacity(); }
  // Number of queued messages.
  int32_t count() const noexcept { return count_; }
  // Highest index that scans for messages visit. No slot in use lies above it.
  int32_t topIndex() const noexcept { return topIndex_; }

  // Slot `index`. Requires: 0 <= index < capacity(), as holds for every index up to topIndex.
  const Msp& slot(int32_t index) const noexcept { return slots_[index]; }
  // The parameters slot `index` holds, free or in use (a free slot keeps its last message's).
  std::array<uint32_t, 3> paramsAt(int32_t index) const noexcept { return slots_.paramsAt(index); }
  // The slot table itself: its pages, for tests and measurements.
  const SlotTable& table() const noexcept { return slots_; }
  // The table's page made ahead (see SlotTable::claimPageAhead).
  bool wantsPageAhead() const noexcept { return slots_.wantsPageAhead(); }
  bool claimPageAhead() noexcept { return slots_.claimPageAhead(); }
  void* takePageAhead(void* page) noexcept { return slots_.takePageAhead(page); }

  // Slot `index` (0 or above), first growing the table to index * 1.5 slots when `index` lies
  // beyond it. Throws std::bad_alloc when growth fails; the record is then unchanged.
  const Msp& slotAt(int32_t index) {
    slots_.prepare(index);
    return slot(index);
  }

  // ---- Finding slots ----
  // The lowest free slot, or capacity() when every slot is in use.
  int32_t lowestFree() const noexcept { return slots_.lowestFree(); }
  // The highest slot in use with identifier `id` and of `kind`, or -1.
  int32_t highestOf(uint32_t id, Kind kind) const noexcept {
    const TitleTable::OfKind* messages = messagesOf(id, kind);
    if (messages == nullptr || messages->count == 0) return -1;
    const SortedSlots* sorted = sortedOf(*messages);
    return sorted != nullptr ? sorted->back() : highestListed(*messages);
  }
  // The slot of the message with identifier `id` and of `kind` that was posted earliest, or -1.
  int32_t oldestOf(uint32_t id, Kind kind) const noexcept {
    const TitleTable::OfKind* messages = messagesOf(id, kind);
    return messages == nullptr ? -1 : messages->order.oldest;
  }
  // Whether a message of identifier `id` and of `kind` is queued.
  bool holdsOfKind(uint32_t id, Kind kind) const noexcept {
    const TitleTable::OfKind* messages = messagesOf(id, kind);
    return messages != nullptr && messages->count != 0;
  }
  // The lowest slot at or above `from` in use with identifier `id`, of either kind, or -1. When
  // `lastPassed` is not null it receives the highest slot in use from `from` up to the one found
  // (or up to topIndex when none is), all of them of other identifiers; -1 when there is none.
  int32_t firstOf(uint32_t id, int32_t from, int32_t* lastPassed = nullptr) const noexcept {
    // A sweep's next message usually lies a slot or two on: looking there first (within the
    // page) spares the index and tells what was passed on the way.
    int32_t length = 0;
    const Msp* near = from < capacity() ? slots_.slotsFrom(from, &length) : nullptr;
    int32_t passed = -1;
    for (int32_t i = 0; near != nullptr && i < std::min(length, kNearbySlots); ++i) {
      if (near[i].inUse == 0) continue;
      if (near[i].id == id) {
        if (lastPassed != nullptr) *lastPassed = passed;
        return from + i;
      }
      passed = from + i;
    }
    const int32_t found = firstIndexedOf(id, from);
    if (lastPassed != nullptr) {
      passed = lastInUseBefore(found < 0 ? topIndex_ + 1 : found);
      *lastPassed = passed >= from ? passed : -1;
    }
    return found;
  }
  // The lowest text message at or above `from` with identifier `id`, or -1.
  int32_t firstTextOf(uint32_t id, int32_t from) const noexcept;
  // How many messages of identifier `id` are queued, of both kinds, and of them texts.
  int32_t countOf(uint32_t id) const noexcept {
    const TitleTable::Handle title = titles_.find(id);
    return title == TitleTable::kNone ? 0 : titles_[title].count;
  }
  int32_t textCountOf(uint32_t id) const noexcept {
    const TitleTable::Handle title = titles_.find(id);
    return title == TitleTable::kNone ? 0 : titles_[title].text.count;
  }
  // The slot of the message of identifier `id`, of either kind, posted earliest; -1 when none.
  int32_t oldestOfEitherKind(uint32_t id) const noexcept {
    const int32_t numeric = oldestOf(id, Kind::kNumeric);
    const int32_t text = oldestOf(id, Kind::kText);
    if (numeric < 0 || text < 0) return numeric < 0 ? text : numeric;
    return slot(numeric).sequence < slot(text).sequence ? numeric : text;
  }
  // Whether any slot in use has identifier `id`.
  bool holds(uint32_t id) const noexcept {
    const TitleTable::Handle title = titles_.find(id);
    return title != TitleTable::kNone && !titles_[title].empty();
  }
  // The highest slot in use below `index`, or -1.
  int32_t lastInUseBefore(int32_t index) const noexcept { return slots_.lastUsedBefore(index); }

  // ---- Filling slots ----
  // Each puts a message into the free slot `index` (at most capacity(), which grows the table)
  // and raises topIndex to `index` when it lay below. Each throws std::bad_alloc, and the record
  // is then unchanged.

  // A numeric message.
  void fill(int32_t index, uint32_t id, uint32_t param1, uint32_t param2, uint32_t param3) {
    const Prepared prepared = prepareFill(index, id, Kind::kNumeric);
    // The text stays the no-text marker that every free slot holds.
    Msp& target = prepared.slot.slot();
    target.id = id;
    target.param1 = param1;
    target.param2 = param2;
    target.param3 = param3;
    target.inUse = 1;
    noteFilled(index, prepared, Kind::kNumeric);
  }
  // A text message; its parameters keep what the slot last held. The text "#" makes it numeric.
  void fillText(int32_t index, uint32_t id, SlotText&& text);

  // ---- Removing messages ----
  // Each frees slot `index`, which is in use, and moves topIndex by its own rule. The take of a
  // text message moves its text to *takenText when that is not null.

  // An ordinary take: a message taken at the top lowers topIndex by one (not below 0).
  void takeAt(int32_t index, SlotText* takenText = nullptr) noexcept {
    release(index, takenText);
    if (index == topIndex_ && topIndex_ > 0) --topIndex_;
  }
  // The removal of a message and its duplicates: topIndex goes back to 0 once the queue is empty,
  // and stays where it was until then.
  void removeAt(int32_t index) noexcept {
    release(index);
    if (count_ == 0) topIndex_ = 0;
  }
  // A numeric fast take: a message taken at the top lowers topIndex to the last slot of another
  // title that the sweep passed, but never below a slot still in use (that slot can be stale,
  // after text fast takes, posts behind the sweep or a clear, and a message above the top would be
  // hidden from every scan). The sweep resumes above `index`.
  void fastTakeAt(int32_t index) noexcept {
    if (index == topIndex_) {
      topIndex_ = std::max({sweep_.lastOtherIndex(), lastInUseBefore(index), 0});
    }
    release(index);
    sweep_.resumeAfter(index);
  }
  // A text fast take: topIndex moves as for an ordinary take; the sweep resumes above `index`.
  void fastTakeTextAt(int32_t index, SlotText* takenText = nullptr) noexcept {
    takeAt(index, takenText);
    sweep_.resumeAfter(index);
  }
  // Frees every slot in use: the queue is empty and topIndex 0. The sweep is kept.
  void clear() noexcept;

  // ---- Bounds ----
  Bounds& bounds() noexcept { return bounds_; }
  const Bounds& bounds() const noexcept { return bounds_; }
  // Sets the bound of `id` (limit 0: none). Throws std::bad_alloc, and then nothing changed.
  void setLimit(uint32_t id, int32_t limit, WhenFull whenFull) {
    Bound& bound = bounds_.findOrMake(id);
    bound.limit = limit;
    bound.whenFull = whenFull;
    changes_.limitChanged = true;
  }

  // Closes the title of `id` to posts (closed true) or opens it again; whether that changed it.
  // Throws std::bad_alloc when the title has no bound record yet, and then nothing changed.
  bool setClosed(uint32_t id, bool closed) {
    Bound* bound = closed ? &bounds_.findOrMake(id) : bounds_.find(id);
    if (bound == nullptr || bound->closed == closed) return false;
    bound->closed = closed;
    changes_.closedChanged = true;
    changes_.closedChangedId = id;
    return true;
  }
  bool closed(uint32_t id) const noexcept {
    if (bounds_.empty()) return false;
    const Bound* bound = bounds_.find(id);
    return bound != nullptr && bound->closed;
  }
  // Whether the title of `id` is closed and has no message of `kind` left (`eitherKind`: none of
  // either kind): no take of it can succeed again until it is reopened.
  bool closedAndDrained(uint32_t id, Kind kind, bool eitherKind = false) const noexcept {
    if (!closed(id)) return false;
    return eitherKind ? !holds(id) : !holdsOfKind(id, kind);
  }

  // ---- What changed ----
  const ChangeLog& changes() const noexcept { return changes_; }
  void forgetChanges() noexcept { changes_ = ChangeLog(); }

  // ---- The fast-take sweep ----
  const Sweep& sweep() const noexcept { return sweep_; }
  Sweep& sweep() noexcept { return sweep_; }

  // Empty when the indexes agree with the table and the record keeps its rules; else the first
  // disagreement. For tests: it walks the whole table.
  std::string consistencyError() const;

 private:
  // How many slots firstOf() looks at one by one before it asks the title's index.
  static constexpr int32_t kNearbySlots = 4;
  // Titles whose last message left keep their (empty) index entry, so that a title posted and
  // taken over and over does not allocate; beyond this many spare entries, the one longest unused
  // is dropped.
  static constexpr size_t kSpareTitleEntries = 64;
  // A title's sorted slots stop being kept after this many removals unread, or as many as it has
  // messages when that is more: making them again then costs each removal a share that does not
  // grow with the title.
  static constexpr int32_t kRemovalsBeforeUnkept = 256;

  int32_t firstIndexedOf(uint32_t id, int32_t from) const noexcept;
  // Where a message goes: its title's entry and its slot.
  struct Prepared {
    TitleTable::Handle title;
    SlotTable::Ref slot;
  };
  // Makes room for a message of `id` at `index`: the only step of a fill that can fail.
  Prepared prepareFill(int32_t index, uint32_t id, Kind kind) {
    const TitleTable::Handle title = titles_.findOrInsert(id);
    if (const TitleTable::OfKind& messages = titles_[title].ofKind(kind); messages.sortedKept) {
      messages.sorted.reserveOne();
    }
    return Prepared{title, slots_.prepare(index)};  // grows the table when `index` is its end
  }
  // Once the message is written into slot `index`.
  void noteFilled(int32_t index, const Prepared& prepared, Kind kind) noexcept {
    const TitleTable::Handle title = prepared.title;
    Msp& target = prepared.slot.slot();
    if (titles_[title].empty()) {
      changes_.titleStarted = true;
      titles_.useSpare(title);
    }
    TitleTable::OfKind& messages = titles_[title].ofKind(kind);
    if (messages.sortedKept) messages.sorted.insert(index);
    ++messages.count;
    ++titles_[title].count;
    appendToPostingOrder(index, target, messages.order);
    target.titleEntry = title;
    slots_.markUsed(prepared.slot);
    ++count_;
    if (index > topIndex_) topIndex_ = index;
    changes_.posted = true;
    changes_.postedKind = kind;
    changes_.postedId = target.id;
  }
  // Frees slot `index`, which is in use; topIndex is the caller's to move.
  void release(int32_t index, SlotText* takenText = nullptr) noexcept {
    const SlotTable::Ref slot = slots_.refTo(index);
    Msp& target = slot.slot();
    const TitleTable::Handle handle = target.titleEntry;
    TitleTable::Title& title = titles_[handle];
    TitleTable::OfKind& messages = title.ofKind(target.kind());
    --messages.count;
    --title.count;
    if (messages.sortedKept) {
      messages.sorted.erase(index);
      if (++messages.removalsUnread > std::max(kRemovalsBeforeUnkept, messages.count)) {
        stopKeepingSorted(messages);
      }
    }
    unlinkFromPostingOrder(target, messages.order);
    if (title.empty()) {
      changes_.titleEmptied = true;
      titles_.makeSpare(handle);
      dropSpareIfTooMany();
    }
    changes_.removed = true;
    changes_.removedId = target.id;
    target.free(takenText);
    slots_.markFree(slot);  // may give the slot's page back
    --count_;
  }
  void appendToPostingOrder(int32_t index, Msp& target, TitleTable::PostingOrder& order) noexcept {
    target.sequence = nextSequence_++;
    target.olderOfTitle = order.newest;
    target.newerOfTitle = -1;
    if (order.newest >= 0) {
      slots_.mutableSlot(order.newest).newerOfTitle = index;
    } else {
      order.oldest = index;
    }
    order.newest = index;
  }
  void unlinkFromPostingOrder(const Msp& target, TitleTable::PostingOrder& order) noexcept {
    if (target.olderOfTitle >= 0) {
      slots_.mutableSlot(target.olderOfTitle).newerOfTitle = target.newerOfTitle;
    } else {
      order.oldest = target.newerOfTitle;
    }
    if (target.newerOfTitle >= 0) {
      slots_.mutableSlot(target.newerOfTitle).olderOfTitle = target.olderOfTitle;
    } else {
      order.newest = target.olderOfTitle;
    }
  }
  // Removes the spare entry longest unused when there are more than enough of them.
  void dropSpareIfTooMany() noexcept {
    if (titles_.size() > kSpareTitleEntries + 2 * static_cast<size_t>(count_)) dropOldestSpare();
  }
  // The rare path stays out of line, so that every removal that inlines release() stays small.
  [[gnu::noinline]] void dropOldestSpare() noexcept { titles_.erase(titles_.oldestSpare()); }
  // The messages of identifier `id` and of one kind, or null when the identifier has no entry.
  const TitleTable::OfKind* messagesOf(uint32_t id, Kind kind) const noexcept {
    const TitleTable::Handle title = titles_.find(id);
    return title == TitleTable::kNone ? nullptr : &titles_[title].ofKind(kind);
  }
  // Their sorted slots, made again from the posting order when they were not kept; null when
  // memory for them ran out, and then callers walk the posting order instead.
  const SortedSlots* sortedOf(const TitleTable::OfKind& messages) const noexcept {
    messages.removalsUnread = 0;
    return messages.sortedKept || sortAgain(messages) ? &messages.sorted : nullptr;
  }
  // The rare paths stay out of line, so that every post and removal stays small.
  [[gnu::noinline]] bool sortAgain(const TitleTable::OfKind& messages) const noexcept;
  [[gnu::noinline]] static void stopKeepingSorted(TitleTable::OfKind& messages) noexcept {
    messages.sorted.clear();
    messages.sortedKept = false;
  }
  // The highest slot, and the lowest at or above `from` (or -1), in the posting order.
  int32_t highestListed(const TitleTable::OfKind& messages) const noexcept;
  int32_t firstListedFrom(const TitleTable::OfKind& messages, int32_t from) const noexcept;
  // The lowest slot at or above `from` of the messages, or -1.
  int32_t firstFrom(const TitleTable::OfKind& messages, int32_t from) const noexcept {
    if (messages.count == 0) return -1;
    const SortedSlots* sorted = sortedOf(messages);
    return sorted != nullptr ? sorted->firstFrom(from) : firstListedFrom(messages, from);
  }

  // What every post and removal writes, on one cache line of its own: when calls come from
  // several threads, the line moves between them once per call, and the lines around it, read
  // by every call but seldom written, stay in each thread's cache. First, so that the titles
  // can be given their spares' ends.
  alignas(64) ChangeLog changes_;
  int32_t count_ = 0;
  int32_t topIndex_ = 0;
  uint64_t nextSequence_ = 1;
  TitleTable::SpareEnds spareTitles_;
  static_assert(sizeof(ChangeLog) + 2 * sizeof(int32_t) + sizeof(uint64_t) +
                        sizeof(TitleTable::SpareEnds) <=
                    64,
                "what every post and removal writes fits one cache line");

  alignas(64) SlotTable slots_;  // read by every call, seldom written: not on the line above
  TitleTable titles_{spareTitles_};
  Sweep sweep_;
  Bounds bounds_;
};

// What one library instance works on: its queue and its switches.
struct Postbox {
  explicit Postbox(const PageMemory& pages = heapPages()) : queue(pages) {}

  Msa queue;
  Switches switches;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_QUEUE_H_
