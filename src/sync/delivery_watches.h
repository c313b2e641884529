// The watches for delivery: for each, whether messages of one identifier are queued, which the
// postbox keeps up to date from each call's change log under its lock, and which a thread polling
// for delivery reads without the lock, so that it leaves the others the lock.
#ifndef POSTBOX_SYNC_DELIVERY_WATCHES_H_
#define POSTBOX_SYNC_DELIVERY_WATCHES_H_

#include <atomic>
#include <cstdint>

#include "store/queue.h"
#include "sync/intrusive_list.h"

namespace postbox::internal {

class DeliveryWatches {
 public:
  // One watch, on its owner's stack while it polls.
  class Watch {
   public:
    explicit Watch(uint32_t id) noexcept : id_(id) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Whether a message of the identifier was queued after some call that changed its messages
    // (the latest that this thread can see).
    bool queued() const noexcept { return queued_.load(std::memory_order_acquire); }

   private:
    friend class DeliveryWatches;
    const uint32_t id_;
    std::atomic<bool> queued_{false};
    ListLink<Watch> inList_;
  };

  // Lists the watch, which starts from what `box` holds.
  void add(Watch& watch, const Postbox& box) noexcept {
    watch.queued_.store(box.queue.holds(watch.id_), std::memory_order_relaxed);
    watches_.pushFront(watch);
  }
  void remove(Watch& watch) noexcept { watches_.remove(watch); }
  bool any() const noexcept { return !watches_.empty(); }
  // Brings the watches of the identifiers that the changes logged in `box` touched up to date.
  void update(const Postbox& box) noexcept {
    const ChangeLog& log = box.queue.changes();
    for (Watch* watch = watches_.first(); watch != nullptr; watch = List::next(*watch)) {
      if (log.cleared || (log.posted && log.postedId == watch->id_) ||
          (log.removed && log.removedId == watch->id_)) {
        watch->queued_.store(box.queue.holds(watch->id_), std::memory_order_release);
      }
    }
  }
  // In a child process after fork(): the pollers stayed in the parent.
  void forgetAll() noexcept { watches_.clear(); }

 private:
  using List = IntrusiveList<Watch, &Watch::inList_>;
  List watches_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_DELIVERY_WATCHES_H_
