#include "ops/locking_operations.h"
#include "ops/operations.h"

namespace postbox::internal {

bool delivered(const Postbox& box, uint32_t id) noexcept { return !box.queue.holds(id); }

bool postDelivered(LockedPostbox& shared, Title title, uint32_t param1, uint32_t param2,
                   TimeoutReport report) noexcept {
  uint32_t id = 0;
  if (!shared.run([&](Postbox& box) { return post(box, title, param1, param2, 0, &id); })) {
    return false;
  }
  // No pause between checks: the limit counts checks, not time. Each check releases the lock.
  for (uint32_t check = 0; check < kDeliveryChecks; ++check) {
    if (shared.inspect([&](const Postbox& box) { return delivered(box, id); })) return true;
  }
  report(kTimeoutText, kTimeoutCaption);
  return false;
}

}  // namespace postbox::internal
