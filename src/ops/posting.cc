#include <new>
#include <string>

#include "ops/operations.h"

namespace postbox {

bool post(Postbox& box, const char* title, uint32_t param1, uint32_t param2, uint32_t param3,
          uint32_t* id) noexcept {
  if (title == nullptr) return false;
  const uint32_t titleId = makeMsgId(title);
  // The lowest free slot; when every slot is in use, the first of a grown table.
  try {
    box.queue.fill(box.queue.lowestFree(), titleId, param1, param2, param3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool postText(Postbox& box, const char* title, const char* text, uint32_t* id) noexcept {
  if (title == nullptr || text == nullptr) return false;
  const uint32_t titleId = makeMsgId(title);
  try {
    box.queue.fillText(box.queue.lowestFree(), titleId, std::string(text));
  } catch (const std::bad_alloc&) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool fastPost(Postbox& box, const char* title, uint32_t param1, uint32_t param2, uint32_t param3,
              uint32_t* id) noexcept {
  if (title == nullptr) return false;
  const uint32_t titleId = makeMsgId(title);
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

}  // namespace postbox
