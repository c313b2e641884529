#include "ops/locking_operations.h"
#include "ops/operations.h"

namespace postbox::internal {

bool delivered(const Postbox& box, uint32_t id) noexcept { return !box.queue.holds(id); }

bool postDelivered(LockedPostbox& shared, Title title, uint32_t param1, uint32_t param2,
                   TimeoutReport report, DropReport dropReport) noexcept {
  if (!title.given()) return false;
  // Checks read the watch, which the lock's holders keep: the poll leaves the others the lock.
  const LockedPostbox::DeliveryWatch watch(shared, title.id());
  Dropped dropped;
  if (!shared.runPost(
          [&](Postbox& box) { return post(box, title, param1, param2, 0, nullptr, &dropped); })) {
    return false;
  }
  reportDrop(dropped, dropReport);
  // The limit counts checks, not time; a pause between them spares the core and lets another
  // thread's take in.
  for (uint32_t check = 0; check < kDeliveryChecks; ++check) {
    if (!watch.queued()) return true;
    relax();
  }
  report(kTimeoutText, kTimeoutCaption);
  return false;
}

}  // namespace postbox::internal
