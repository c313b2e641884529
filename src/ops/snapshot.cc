// msg_snapshot's work: the queued messages and the queue's counters and switches, copied in one
// call under the lock, so that a host looking for a message that went missing sees one moment.
#include <algorithm>
#include <cstdint>

#include "ops/operations.h"

namespace postbox::internal {

int32_t snapshot(const Postbox& box, int32_t waiters, msg_message* messages, int32_t capacity,
                 msg_status* status) noexcept {
  const Msa& queue = box.queue;
  if (status != nullptr) {
    *status = msg_status{};
    status->count = queue.count();
    status->capacity = queue.capacity();
    status->topIndex = queue.topIndex();
    status->sweepIndex = queue.sweep().sweepIndex();
    status->sweepId = queue.sweep().sweepId();
    status->lastOtherIndex = queue.sweep().lastOtherIndex();
    status->takesBlocked = box.switches.takesBlocked() ? 1 : 0;
    status->shutDown = box.switches.shutDown() ? 1 : 0;
    status->waiters = waiters;
  }
  // Messages sit at topIndex or below, so the copy stops there.
  int32_t filled = 0;
  for (int32_t i = 0; messages != nullptr && filled < capacity && i <= queue.topIndex(); ++i) {
    const Msp& slot = queue.slot(i);
    if (slot.inUse == 0) continue;
    msg_message& entry = messages[filled++];
    entry = msg_message{};
    entry.index = i;
    entry.id = slot.id;
    entry.param1 = slot.param1;
    entry.param2 = slot.param2;
    entry.param3 = slot.param3;
    entry.isText = slot.hasText() ? 1 : 0;
    // A text of 4 GiB or more reports the largest size the field holds.
    entry.textSize = slot.hasText()
                         ? static_cast<uint32_t>(std::min<size_t>(slot.text.size() + 1, UINT32_MAX))
                         : 0;
    entry.sequence = slot.sequence;
  }
  return queue.count();
}

}  // namespace postbox::internal
