#include <cstdint>

#include "ops/operations.h"

namespace postbox::internal {
namespace {

bool stepAllowed(const Postbox& box, Title title) noexcept {
  return title.given() && !box.switches.shutDown() && !box.switches.takesBlocked();
}

// An empty queue ends the sweep (blocked takes and shutdown, by stepAllowed, keep it).
bool endedByEmptyQueue(Msa& queue) noexcept {
  if (queue.count() != 0) return false;
  queue.sweep().end();
  return true;
}

// The identifier this step looks for: the sweep's, or `title`'s when the step starts a sweep.
uint32_t sweepIdFor(const Msa& queue, Title title) noexcept {
  return queue.sweep().inProgress() ? queue.sweep().sweepId() : title.id();
}

}  // namespace

bool fasttake(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3) noexcept {
  Msa& queue = box.queue;
  if (!stepAllowed(box, title) || endedByEmptyQueue(queue)) return false;
  Sweep& sweep = queue.sweep();
  sweep.follow(sweepIdFor(queue, title));
  // The numeric sweep remembers the last slot of another title that it passed on its way from
  // sweepIndex to the slot it takes (or past the top).
  int32_t passed = -1;
  const int32_t index = queue.firstOf(sweep.sweepId(), sweep.sweepIndex(), &passed);
  if (passed >= 0) sweep.notePassedOther(passed);
  if (index < 0) {
    sweep.end();
    return false;
  }
  const Msp& slot = queue.slot(index);
  writeOut(slot.param1, param1);
  writeOut(slot.param2, param2);
  writeOut(slot.param3, param3);
  queue.fastTakeAt(index);
  return true;
}

bool fasttakeText(Postbox& box, Title title, TextReceiver& receiver) noexcept {
  Msa& queue = box.queue;
  if (!receiver.usable() || !stepAllowed(box, title) || endedByEmptyQueue(queue)) return false;
  // The sweep is changed only once the step has an outcome: a text that does not fit changes
  // nothing.
  Sweep& sweep = queue.sweep();
  const uint32_t sweepId = sweepIdFor(queue, title);
  const int32_t index = queue.firstTextOf(sweepId, sweep.sweepIndex());
  if (index < 0) {
    sweep.follow(sweepId);
    sweep.end();
    return false;
  }
  if (!receiver.fits(queue.slot(index).text)) return false;
  sweep.follow(sweepId);
  queue.fastTakeTextAt(index, receiver.holder());
  return true;
}

}  // namespace postbox::internal
