#include <algorithm>
#include <cstdint>

#include "ops/operations.h"

namespace postbox {
namespace {

bool stepAllowed(const Postbox& box, const char* title) noexcept {
  return title != nullptr && !box.shutdownFlag && box.queue.takesBlocked == 0;
}

// An empty queue ends the sweep (blocked takes and shutdown, by stepAllowed, keep it).
bool endedByEmptyQueue(Msa& queue) noexcept {
  if (queue.count != 0) return false;
  queue.sweepIndex = 0;
  return true;
}

// The identifier this step looks for: the sweep's, or `title`'s when the step starts a sweep.
uint32_t sweepIdFor(const Msa& queue, const char* title) noexcept {
  return queue.sweepIndex == 0 ? makeMsgId(title) : queue.sweepId;
}

// The numeric sweep remembers the last slot of another title that it passed on its way from
// sweepIndex to `reached` (exclusive). Every slot in use in that stretch is of another title,
// since the sweep stops at the first of its own, so that is the highest one in use below.
void notePassed(Msa& queue, int32_t reached) noexcept {
  const int32_t passed = queue.lastInUseBefore(reached);
  if (passed >= queue.sweepIndex) queue.lastOtherIndex = passed;
}

// Frees the slot a fast take matched at `index` and records where the sweep resumes.
void finishTake(Msa& queue, int32_t index) noexcept {
  queue.release(index);
  --queue.count;
  queue.sweepIndex = index + 1;
}

}  // namespace

bool fasttake(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3) noexcept {
  Msa& queue = box.queue;
  if (!stepAllowed(box, title) || endedByEmptyQueue(queue)) return false;
  queue.sweepId = sweepIdFor(queue, title);
  const int32_t index = queue.firstOf(queue.sweepId, queue.sweepIndex);
  if (index < 0) {
    notePassed(queue, queue.topIndex + 1);
    queue.sweepIndex = 0;
    return false;
  }
  notePassed(queue, index);
  const Msp& slot = queue.slot(index);
  writeOut(slot.param1, param1);
  writeOut(slot.param2, param2);
  writeOut(slot.param3, param3);
  if (index == queue.topIndex) {
    // lastOtherIndex can be stale (text takes, posts behind the sweep, a clear); never drop the
    // top below a slot still in use, or its message would be hidden from every scan.
    queue.topIndex = std::max({queue.lastOtherIndex, queue.lastInUseBefore(index), 0});
  }
  finishTake(queue, index);
  return true;
}

bool fasttakeText(Postbox& box, const char* title, char* buffer) noexcept {
  return fasttakeTextBounded(box, title, buffer, SIZE_MAX, nullptr);
}

bool fasttakeTextBounded(Postbox& box, const char* title, char* buffer, size_t size,
                         size_t* needed) noexcept {
  Msa& queue = box.queue;
  if ((buffer == nullptr && size > 0) || !stepAllowed(box, title) || endedByEmptyQueue(queue)) {
    return false;
  }
  // Written only once the step has an outcome: a text that does not fit changes nothing.
  const uint32_t sweepId = sweepIdFor(queue, title);
  const int32_t index = queue.firstTextOf(sweepId, queue.sweepIndex);
  if (index < 0) {
    queue.sweepId = sweepId;
    queue.sweepIndex = 0;
    return false;
  }
  if (!queue.slot(index).copyTextTo(buffer, size, needed)) return false;
  queue.sweepId = sweepId;
  if (index == queue.topIndex && queue.topIndex > 0) --queue.topIndex;
  finishTake(queue, index);
  return true;
}

}  // namespace postbox
