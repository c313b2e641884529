// The watches for event loops: each owns a signal (platform::makeLoopSignal) that is set exactly
// while a message (of either kind, or of the one it watches for) of one of its titles is queued
// and takes are not blocked, while one of its titles is closed with none of them left, and after
// shutdown. A watch's titles can be added and removed while it lives, and it knows which of them
// are ready: hold such a message, or are closed and drained of them. The postbox keeps them up to
// date from each call's change log, once per change of state, looking only at the watches of the
// title that changed: it holds its lock around every call here.
#ifndef POSTBOX_SYNC_LOOP_WATCHES_H_
#define POSTBOX_SYNC_LOOP_WATCHES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "store/queue.h"
#include "sync/id_index.h"
#include "sync/intrusive_list.h"

namespace postbox::internal {

class LoopWatches {
 public:
  // What a watch watches for: a message of either kind, or of one kind only.
  struct WatchedKind {
    bool either = true;
    Kind kind = Kind::kNumeric;  // when not either
  };

  LoopWatches() = default;
  // Closes the signals of the watches left.
  ~LoopWatches() { closeAll(); }
  LoopWatches(const LoopWatches&) = delete;
  LoopWatches& operator=(const LoopWatches&) = delete;

  // Takes `signal` as a new watch over `ids` for messages of `kind`, set at once if `box` holds
  // such a message; returns its number (> 0), or 0 when memory ran out (and then the caller still
  // owns the signal). Numbers are not used again.
  int32_t start(const std::vector<uint32_t>& ids, intptr_t signal, WatchedKind kind,
                const Postbox& box) noexcept;
  // Ends watch `number` and returns its signal, for the caller to close; -1 for an unknown watch.
  intptr_t end(int32_t number) noexcept;
  // The signal of watch `number`, or -1.
  intptr_t signalOf(int32_t number) const noexcept;
  // Adds `id` to the titles of watch `number`: true when the watch has it now, false for an
  // unknown watch or when memory ran out.
  bool add(int32_t number, uint32_t id, const Postbox& box) noexcept;
  // Takes `id` from the titles of watch `number`: true when the watch had it.
  bool remove(int32_t number, uint32_t id, const Postbox& box) noexcept;
  // The ready titles of watch `number`, the longest ready first: up to `max` of them into `ids`;
  // returns how many there are, or -1 for an unknown watch.
  int32_t readyTitles(int32_t number, uint32_t* ids, int32_t max) const noexcept;

  // Whether the changes logged in `box` may change a watch's readiness: only a title's first
  // message, the removal of its last, a clear, a close or reopening and the switches can, and
  // with a watch of one kind any post or removal; other changes cost a call a look at the log.
  bool concerned(const Postbox& box) const noexcept {
    if (watches_.empty()) return false;
    const ChangeLog& log = box.queue.changes();
    return log.titleStarted || log.titleEmptied || log.cleared || log.closedChanged ||
           box.switches != switchesSeen_ || (liveOfOneKind_ != 0 && (log.posted || log.removed));
  }
  // Sets or clears the signals of the watches that the changes logged in `box` concern.
  void update(const Postbox& box) noexcept;

  // In a child process after fork(): closes the child's copies of the signals (the parent keeps
  // its own) and forgets every watch.
  void forgetInChild() noexcept {
    closeAll();
    entries_.clear();
    watches_.clear();
    liveOfOneKind_ = 0;
  }

 private:
  struct Watch;
  // How a title of a watch stands: a message of the watch's kind is queued, or the title is
  // closed and has none, or neither.
  enum class Readiness { kNone, kHolding, kDrained };
  // One title of a watch, found under its identifier.
  struct Entry : IndexEntry {
    Watch* watch = nullptr;
    size_t position = 0;  // in watch->entries
    Readiness readiness = Readiness::kNone;
    ListLink<Entry> inReady;
  };
  using Ready = IntrusiveList<Entry, &Entry::inReady>;
  struct Watch {
    intptr_t signal = -1;
    WatchedKind kind;
    bool signalled = false;
    std::vector<std::unique_ptr<Entry>> entries;  // one for each distinct title
    Ready ready;                                  // the entries ready, in the order they became so
    int32_t readyCount = 0;
    int32_t drainedCount = 0;  // of them, those closed and drained
  };

  Watch* find(int32_t number) const noexcept;
  Entry* entryOf(const Watch& watch, uint32_t id) const noexcept;
  // Adds an entry for `id`, which the watch does not have. Throws std::bad_alloc.
  void addEntry(Watch& watch, uint32_t id, const Postbox& box);
  void removeEntry(Watch& watch, Entry& entry) noexcept;
  // Brings the entry's readiness up to date with `box`.
  static void refresh(Entry& entry, const Postbox& box) noexcept;
  static void setReadiness(Entry& entry, Readiness readiness) noexcept;
  void refreshEntriesOf(uint32_t id, const Postbox& box) noexcept;
  // Sets or clears the watch's signal to match `box`.
  static void signalReadiness(Watch& watch, const Postbox& box) noexcept;
  void closeAll() noexcept;

  std::unordered_map<int32_t, std::unique_ptr<Watch>> watches_;
  int32_t lastNumber_ = 0;
  IdIndex entries_;            // of every watch
  int32_t liveOfOneKind_ = 0;  // the watches of one kind
  Switches switchesSeen_;      // the switches as the watches last saw them
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOOP_WATCHES_H_
