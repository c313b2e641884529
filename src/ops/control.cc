#include "ops/operations.h"

namespace postbox {

void shutdown(Postbox& box) noexcept { box.shutdownFlag = true; }

void blockTakes(Postbox& box) noexcept { box.queue.takesBlocked = 1; }

void unblockTakes(Postbox& box) noexcept { box.queue.takesBlocked = 0; }

bool flagUp(const Postbox& box) noexcept { return !box.shutdownFlag && box.queue.count > 0; }

void clear(Postbox& box) noexcept {
  // The sweep state is kept: a sweep in progress resumes where it was.
  Msa& queue = box.queue;
  for (int32_t i = queue.topIndex; i >= 0; --i) {
    Msp& slot = queue.slot(i);
    if (slot.inUse != 0) slot.free();
  }
  queue.topIndex = 0;
  queue.count = 0;
}

}  // namespace postbox
