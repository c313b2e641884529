#include <algorithm>
#include <cstring>

#include "ops/operations.h"

namespace postbox {
namespace {

enum class Sweep { kContinue, kEnded };

bool stepAllowed(const Postbox& box, const char* title) noexcept {
  return title != nullptr && !box.shutdownFlag && box.queue.takesBlocked == 0;
}

// Blocked takes and shutdown keep the sweep in progress (stepAllowed), an empty queue ends it.
// Starts a sweep of `title` when none is in progress.
Sweep beginStep(Postbox& box, const char* title) noexcept {
  Msa& queue = box.queue;
  if (queue.count == 0) {
    queue.sweepIndex = 0;
    return Sweep::kEnded;
  }
  if (queue.sweepIndex == 0) queue.sweepId = makeMsgId(title);
  return Sweep::kContinue;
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
  if (!stepAllowed(box, title) || beginStep(box, title) == Sweep::kEnded) return false;
  Msa& queue = box.queue;
  const int32_t index = queue.firstOf(queue.sweepId, queue.sweepIndex);
  if (index < 0) {
    notePassed(queue, queue.topIndex + 1);
    queue.sweepIndex = 0;
    return false;
  }
  notePassed(queue, index);
  const Msp& slot = queue.slot(index);
  if (param1 != nullptr) *param1 = slot.param1;
  if (param2 != nullptr) *param2 = slot.param2;
  if (param3 != nullptr) *param3 = slot.param3;
  if (index == queue.topIndex) {
    // lastOtherIndex can be stale (text takes, posts behind the sweep, a clear); never drop the
    // top below a slot still in use, or its message would be hidden from every scan.
    queue.topIndex = std::max({queue.lastOtherIndex, queue.lastInUseBefore(index), 0});
  }
  finishTake(queue, index);
  return true;
}

bool fasttakeText(Postbox& box, const char* title, char* buffer) noexcept {
  if (buffer == nullptr || !stepAllowed(box, title) || beginStep(box, title) == Sweep::kEnded) {
    return false;
  }
  Msa& queue = box.queue;
  const int32_t index = queue.firstTextOf(queue.sweepId, queue.sweepIndex);
  if (index < 0) {
    queue.sweepIndex = 0;
    return false;
  }
  const std::string& text = queue.slot(index).text;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  if (index == queue.topIndex && queue.topIndex > 0) --queue.topIndex;
  finishTake(queue, index);
  return true;
}

}  // namespace postbox
