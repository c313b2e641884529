// The watches for delivery: for each, whether messages of one identifier are queued, which the
// postbox keeps up to date from each call's change log under its lock, and which a thread polling
// for delivery reads without the lock, so that it leaves the others the lock. A call looks only at
// the watches of the identifier it changed.
#ifndef POSTBOX_SYNC_DELIVERY_WATCHES_H_
#define POSTBOX_SYNC_DELIVERY_WATCHES_H_

#include <atomic>
#include <cstdint>

#include "store/queue.h"
#include "sync/id_index.h"

namespace postbox::internal {

class DeliveryWatches {
 public:
  // One watch, on its owner's stack while it polls.
  class Watch : private IndexEntry {
   public:
    explicit Watch(uint32_t watched) noexcept { id = watched; }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether a message of the identifier was queued after some call that changed its messages
    // (the latest that this thread can see).
    bool queued() const noexcept { return queued_.load(std::memory_order_acquire); }

   private:
    friend class DeliveryWatches;
    std::atomic<bool> queued_{false};
  };

  // Lists the watch, which starts from what `box` holds.
  void add(Watch& watch, const Postbox& box) noexcept {
    watch.queued_.store(box.queue.holds(watch.id), std::memory_order_relaxed);
    watches_.insert(watch);
  }
  void remove(Watch& watch) noexcept { watches_.remove(watch); }
  bool any() const noexcept { return !watches_.empty(); }
  // Brings the watches of the identifiers that the changes logged in `box` touched up to date.
  void update(const Postbox& box) noexcept {
    if (watches_.empty()) return;
    const ChangeLog& log = box.queue.changes();
    if (log.cleared) {
      watches_.forEach([&](IndexEntry& entry) { refresh(static_cast<Watch&>(entry), box); });
      return;
    }
    if (log.posted) refreshWatchesOf(log.postedId, box);
    if (log.removed) refreshWatchesOf(log.removedId, box);
  }
  // In a child process after fork(): the pollers stayed in the parent.
  void forgetAll() noexcept { watches_.clear(); }

 private:
  static void refresh(Watch& watch, const Postbox& box) noexcept {
    watch.queued_.store(box.queue.holds(watch.id), std::memory_order_release);
  }
  void refreshWatchesOf(uint32_t id, const Postbox& box) noexcept {
    for (IndexEntry* entry = watches_.firstOf(id); entry != nullptr;
         entry = watches_.nextOf(*entry)) {
      refresh(static_cast<Watch&>(*entry), box);
    }
  }

  IdIndex watches_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_DELIVERY_WATCHES_H_
