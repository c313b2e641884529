#include "ops/operations.h"

namespace postbox::internal {

void shutdown(Postbox& box) noexcept { box.switches.shutdown(); }

void blockTakes(Postbox& box) noexcept { box.switches.blockTakes(); }

void unblockTakes(Postbox& box) noexcept { box.switches.unblockTakes(); }

bool flagUp(const Postbox& box) noexcept {
  return !box.switches.shutDown() && box.queue.count() > 0;
}

bool isShutdown(const Postbox& box) noexcept { return box.switches.shutDown(); }

bool takesBlocked(const Postbox& box) noexcept { return box.switches.takesBlocked(); }

// The sweep state is kept: a sweep in progress resumes where it was.
void clear(Postbox& box) noexcept { box.queue.clear(); }

}  // namespace postbox::internal
