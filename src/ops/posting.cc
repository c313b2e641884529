#include <new>
#include <string>

#include "ops/operations.h"

namespace postbox {
namespace {

// The lowest free slot; the scan ends at the latest at the first slot of a grown table.
// Throws std::bad_alloc when that growth fails.
int32_t lowestFreeIndex(Msa& queue) {
  int32_t index = 0;
  while (queue.slotAt(index).inUse != 0) ++index;
  return index;
}

void noteFilled(Msa& queue, int32_t index) noexcept {
  ++queue.count;
  if (index > queue.topIndex) queue.topIndex = index;
}

}  // namespace

std::optional<uint32_t> post(Postbox& box, const char* title, uint32_t param1, uint32_t param2,
                             uint32_t param3) noexcept {
  if (title == nullptr) return std::nullopt;
  const uint32_t id = makeMsgId(title);
  try {
    const int32_t index = lowestFreeIndex(box.queue);
    Msp& slot = box.queue.slotAt(index);
    // The text stays the no-text marker that every free slot holds.
    slot.id = id;
    slot.param1 = param1;
    slot.param2 = param2;
    slot.param3 = param3;
    slot.inUse = 1;
    noteFilled(box.queue, index);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return id;
}

std::optional<uint32_t> postText(Postbox& box, const char* title, const char* text) noexcept {
  if (title == nullptr || text == nullptr) return std::nullopt;
  const uint32_t id = makeMsgId(title);
  try {
    // Copied before the slot is found, so a failed copy or growth leaves the queue untouched.
    std::string copy(text);
    const int32_t index = lowestFreeIndex(box.queue);
    Msp& slot = box.queue.slotAt(index);
    // The parameters keep whatever the slot last held.
    slot.id = id;
    slot.text.swap(copy);
    slot.inUse = 1;
    noteFilled(box.queue, index);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return id;
}

std::optional<uint32_t> fastPost(Postbox& box, const char* title, uint32_t param1, uint32_t param2,
                                 uint32_t param3) noexcept {
  if (title == nullptr) return std::nullopt;
  const uint32_t id = makeMsgId(title);
  const int32_t index = box.queue.topIndex + 1;
  try {
    // Free, because no slot in use lies above topIndex.
    Msp& slot = box.queue.slotAt(index);
    slot.id = id;
    slot.param1 = param1;
    slot.param2 = param2;
    slot.param3 = param3;
    slot.inUse = 1;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  box.queue.topIndex = index;
  ++box.queue.count;
  return id;
}

int32_t messagesInQueue(const Postbox& box) noexcept { return box.queue.count; }

}  // namespace postbox
