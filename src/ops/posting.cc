#include <new>
#include <utility>

#include "ops/operations.h"

namespace postbox::internal {

bool post(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
          uint32_t* id) noexcept {
  if (!title.given()) return false;
  const uint32_t titleId = title.id();
  // The lowest free slot; when every slot is in use, the first of a grown table.
  try {
    box.queue.fill(box.queue.lowestFree(), titleId, param1, param2, param3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool postText(Postbox& box, Title title, SlotText&& text, uint32_t* id) noexcept {
  if (!title.given()) return false;
  const uint32_t titleId = title.id();
  try {
    box.queue.fillText(box.queue.lowestFree(), titleId, std::move(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool fastPost(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
              uint32_t* id) noexcept {
  if (!title.given()) return false;
  const uint32_t titleId = title.id();
  // Free without looking, because no slot in use lies above topIndex.
  try {
    box.queue.fill(box.queue.topIndex() + 1, titleId, param1, param2, param3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

int32_t messagesInQueue(const Postbox& box) noexcept { return box.queue.count(); }

}  // namespace postbox::internal
