#include "ops/operations.h"

namespace postbox {

void shutdown(Postbox& box) noexcept { box.shutdownFlag = true; }

void blockTakes(Postbox& box) noexcept { box.queue.takesBlocked = 1; }

void unblockTakes(Postbox& box) noexcept { box.queue.takesBlocked = 0; }

bool flagUp(const Postbox& box) noexcept { return !box.shutdownFlag && box.queue.count > 0; }

void clear(Postbox& box) noexcept {
  // The sweep state is kept: a sweep in progress resumes where it was.
  box.queue.releaseAll();
  box.queue.topIndex = 0;
  box.queue.count = 0;
}

}  // namespace postbox
