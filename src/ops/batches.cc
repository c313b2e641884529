#include <new>
#include <vector>

#include "ops/operations.h"

namespace postbox::internal {

int32_t postBatch(Postbox& box, Title title, const msg_numbers* numbers, int32_t count,
                  std::vector<Dropped>* drops) noexcept {
  if (numbers == nullptr || count < 1 || !title.postable()) return 0;
  const uint32_t id = title.id();
  const Bound* bound = box.queue.bounds().find(id);
  if (bound != nullptr && bound->closed) return 0;
  int32_t queued = 0;
  if (bound == nullptr || bound->limit == 0) {
    // No bound: post() with nothing to refuse or drop, each in the lowest free slot.
    try {
      for (; queued < count; ++queued) {
        const msg_numbers& message = numbers[queued];
        box.queue.fill(box.queue.lowestFree(), id, message.param1, message.param2, message.param3);
      }
    } catch (const std::bad_alloc&) {  // the batch stops there, as a post would fail
    }
    return queued;
  }
  for (; queued < count; ++queued) {
    const msg_numbers& message = numbers[queued];
    Dropped dropped;
    if (!post(box, title, message.param1, message.param2, message.param3, nullptr, &dropped)) {
      break;
    }
    if (dropped.any && drops != nullptr) drops->push_back(std::move(dropped));  // room reserved
  }
  return queued;
}

int32_t takeBatch(Postbox& box, Title title, msg_numbers* numbers, int32_t max) noexcept {
  if (numbers == nullptr || max < 1 || !title.given() || !takesAllowed(box)) return 0;
  // takeOldest() over and over, following the title's posting order from slot to slot instead of
  // looking the title up for each: no take changes what the checks above saw.
  int32_t taken = 0;
  for (int32_t index = box.queue.oldestOf(title.id(), Kind::kNumeric); index >= 0 && taken < max;
       ++taken) {
    const Msp& slot = box.queue.slot(index);
    numbers[taken] = msg_numbers{slot.param1, slot.param2, slot.param3};
    const int32_t next = slot.newerOfTitle;  // the next oldest numeric message of the title
    box.queue.takeAt(index);
    index = next;
  }
  return taken;
}

}  // namespace postbox::internal
