// The watches for delivery: for each, whether messages of one identifier are queued, which the
// postbox keeps up to date from each call's change log under its lock, and which a thread polling
// for delivery reads without the lock, so that it leaves the others the lock.
#ifndef POSTBOX_SYNC_DELIVERY_WATCHES_H_
#define POSTBOX_SYNC_DELIVERY_WATCHES_H_

#include <atomic>
#include <cstdint>

#include "store/queue.h"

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
    Watch* next_ = nullptr;
  };

  // Lists the watch, which starts from what `box` holds.
  void add(Watch& watch, const Postbox& box) noexcept {
    watch.queued_.store(box.queue.holds(watch.id_), std::memory_order_relaxed);
    watch.next_ = first_;
    first_ = &watch;
  }
  void remove(Watch& watch) noexcept {
    Watch** link = &first_;
    while (*link != &watch) link = &(*link)->next_;
    *link = watch.next_;
  }
  bool any() const noexcept { return first_ != nullptr; }
  // Brings the watches of the identifiers that the changes logged in `box` touched up to date.
  void update(const Postbox& box) noexcept {
    const ChangeLog& log = box.queue.changes();
    for (Watch* watch = first_; watch != nullptr; watch = watch->next_) {
      if (log.cleared || (log.posted && log.postedId == watch->id_) ||
          (log.removed && log.removedId == watch->id_)) {
        watch->queued_.store(box.queue.holds(watch->id_), std::memory_order_release);
      }
    }
  }
  // In a child process after fork(): the pollers stayed in the parent.
  void forgetAll() noexcept { first_ = nullptr; }

 private:
  Watch* first_ = nullptr;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_DELIVERY_WATCHES_H_
