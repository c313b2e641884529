#include <cstring>

#include "ops/operations.h"

namespace postbox {
namespace {

void report(uint32_t value, uint32_t* out) noexcept {
  if (out != nullptr) *out = value;
}

// The checks that every ordinary take makes, in this order, before it looks at the title.
bool takesAllowed(const Postbox& box) noexcept {
  return !box.shutdownFlag && box.queue.takesBlocked == 0 && box.queue.count != 0;
}

// The highest slot in use with identifier `id` whose kind (text or numeric) is `wantText`, or -1.
int32_t highestMatch(const Msa& queue, uint32_t id, bool wantText) noexcept {
  for (int32_t i = queue.topIndex; i >= 0; --i) {
    const Msp& slot = queue.slot(i);
    if (slot.inUse != 0 && slot.id == id && slot.hasText() == wantText) return i;
  }
  return -1;
}

// Frees the taken slot at `index` and lowers topIndex by one when it was the top.
void removeTaken(Msa& queue, int32_t index) noexcept {
  queue.slot(index).free();
  --queue.count;
  if (index == queue.topIndex && queue.topIndex > 0) --queue.topIndex;
}

}  // namespace

bool take(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
          uint32_t* param3) noexcept {
  if (title == nullptr || !takesAllowed(box)) return false;
  const int32_t index = highestMatch(box.queue, makeMsgId(title), false);
  if (index < 0) return false;
  const Msp& slot = box.queue.slot(index);
  report(slot.param1, param1);
  report(slot.param2, param2);
  report(slot.param3, param3);
  removeTaken(box.queue, index);
  return true;
}

bool takeText(Postbox& box, const char* title, char* buffer) noexcept {
  if (title == nullptr || buffer == nullptr || !takesAllowed(box)) return false;
  const int32_t index = highestMatch(box.queue, makeMsgId(title), true);
  if (index < 0) return false;
  const std::string& text = box.queue.slot(index).text;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  removeTaken(box.queue, index);
  return true;
}

bool takeForce(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
               uint32_t* param3) noexcept {
  if (box.shutdownFlag) return false;
  const int32_t wasBlocked = box.queue.takesBlocked;
  box.queue.takesBlocked = 0;
  const bool taken = take(box, title, param1, param2, param3);
  box.queue.takesBlocked = wasBlocked != 0 ? 1 : 0;
  return taken;
}

bool takeRemoveAll(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2) noexcept {
  if (title == nullptr || !takesAllowed(box)) return false;
  Msa& queue = box.queue;
  const uint32_t id = makeMsgId(title);
  bool removedAny = false;
  for (int32_t i = 0; i <= queue.topIndex; ++i) {
    Msp& slot = queue.slot(i);
    if (slot.inUse == 0 || slot.id != id) continue;
    if (!removedAny) {
      report(slot.param1, param1);
      report(slot.param2, param2);
      removedAny = true;
    } else if ((param1 != nullptr && slot.param1 != *param1) ||
               (param2 != nullptr && slot.param2 != *param2)) {
      continue;  // not a duplicate of the first
    }
    slot.free();
    if (--queue.count == 0) {
      queue.topIndex = 0;
      break;
    }
  }
  return removedAny;
}

bool grab(const Postbox& box, const char* title, uint32_t* param1, uint32_t* param2) noexcept {
  if (title == nullptr || box.shutdownFlag || box.queue.count == 0) return false;
  const Msa& queue = box.queue;
  const uint32_t id = makeMsgId(title);
  for (int32_t i = 0; i <= queue.topIndex; ++i) {
    const Msp& slot = queue.slot(i);
    if (slot.inUse != 0 && slot.id == id) {
      report(slot.param1, param1);
      report(slot.param2, param2);
      return true;
    }
  }
  return false;
}

}  // namespace postbox
