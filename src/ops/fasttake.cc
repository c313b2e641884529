#include <algorithm>
#include <cstring>

#include "ops/operations.h"

namespace postbox {
namespace {

enum class Sweep { kContinue, kEnded };

// The checks before a fast take looks at the sweep: blocked takes and shutdown keep the sweep in
// progress, an empty queue ends it. Starts a sweep of `title` when none is in progress.
Sweep beginStep(Postbox& box, const char* title) noexcept {
  Msa& queue = box.queue;
  if (queue.count == 0) {
    queue.sweepIndex = 0;
    return Sweep::kEnded;
  }
  if (queue.sweepIndex == 0) queue.sweepId = makeMsgId(title);
  return Sweep::kContinue;
}

bool stepAllowed(const Postbox& box, const char* title) noexcept {
  return title != nullptr && !box.shutdownFlag && box.queue.takesBlocked == 0;
}

// The highest slot in use below `index`, or -1.
int32_t highestInUseBelow(const Msa& queue, int32_t index) noexcept {
  for (int32_t i = index - 1; i >= 0; --i) {
    if (queue.slot(i).inUse != 0) return i;
  }
  return -1;
}

// Frees the slot a fast take matched at `index` and records where the sweep resumes.
void finishTake(Msa& queue, int32_t index) noexcept {
  queue.slot(index).free();
  --queue.count;
  queue.sweepIndex = index + 1;
}

}  // namespace

bool fasttake(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3) noexcept {
  if (!stepAllowed(box, title) || beginStep(box, title) == Sweep::kEnded) return false;
  Msa& queue = box.queue;
  for (int32_t i = queue.sweepIndex; i <= queue.topIndex; ++i) {
    const Msp& slot = queue.slot(i);
    if (slot.inUse == 0) continue;
    if (slot.id != queue.sweepId) {
      queue.lastOtherIndex = i;
      continue;
    }
    if (param1 != nullptr) *param1 = slot.param1;
    if (param2 != nullptr) *param2 = slot.param2;
    if (param3 != nullptr) *param3 = slot.param3;
    if (i == queue.topIndex) {
      // lastOtherIndex can be stale (text takes, posts behind the sweep, a clear); never drop the
      // top below a slot still in use, or its message would be hidden from every scan.
      queue.topIndex = std::max({queue.lastOtherIndex, highestInUseBelow(queue, i), 0});
    }
    finishTake(queue, i);
    return true;
  }
  queue.sweepIndex = 0;
  return false;
}

bool fasttakeText(Postbox& box, const char* title, char* buffer) noexcept {
  if (buffer == nullptr || !stepAllowed(box, title) || beginStep(box, title) == Sweep::kEnded) {
    return false;
  }
  Msa& queue = box.queue;
  for (int32_t i = queue.sweepIndex; i <= queue.topIndex; ++i) {
    const Msp& slot = queue.slot(i);
    if (slot.inUse == 0 || slot.id != queue.sweepId || !slot.hasText()) continue;
    std::memcpy(buffer, slot.text.c_str(), slot.text.size() + 1);
    if (i == queue.topIndex && queue.topIndex > 0) --queue.topIndex;
    finishTake(queue, i);
    return true;
  }
  queue.sweepIndex = 0;
  return false;
}

}  // namespace postbox
