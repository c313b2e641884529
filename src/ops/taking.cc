#include <cstdint>

#include "ops/operations.h"

namespace postbox::internal {
namespace {

// Which of the title's messages of the kind a take returns: the one in the highest slot, as the
// scan from topIndex downwards meets it first, or the one posted earliest.
enum class Pick { kHighest, kOldest };

int32_t pickOf(const Msa& queue, uint32_t id, Kind kind, Pick pick) noexcept {
  return pick == Pick::kHighest ? queue.highestOf(id, kind) : queue.oldestOf(id, kind);
}

bool takeNumeric(Postbox& box, Title title, uint32_t* param1, uint32_t* param2, uint32_t* param3,
                 Block block, Pick pick) noexcept {
  if (!title.given() || !takesAllowed(box, block)) return false;
  const int32_t index = pickOf(box.queue, title.id(), Kind::kNumeric, pick);
  if (index < 0) return false;
  const Msp& slot = box.queue.slot(index);
  writeOut(slot.param1, param1);
  writeOut(slot.param2, param2);
  writeOut(slot.param3, param3);
  box.queue.takeAt(index);
  return true;
}

bool takeTextMessage(Postbox& box, Title title, TextReceiver& receiver, Pick pick) noexcept {
  if (!title.given() || !receiver.usable() || !takesAllowed(box)) return false;
  const int32_t index = pickOf(box.queue, title.id(), Kind::kText, pick);
  if (index < 0 || !receiver.fits(box.queue.slot(index).text)) return false;
  box.queue.takeAt(index, receiver.holder());
  return true;
}

}  // namespace

bool take(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
          uint32_t* param3) noexcept {
  return takeNumeric(box, title, param1, param2, param3, Block::kHeeded, Pick::kHighest);
}

bool takeText(Postbox& box, Title title, TextReceiver& receiver) noexcept {
  return takeTextMessage(box, title, receiver, Pick::kHighest);
}

bool takeOldest(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
                uint32_t* param3) noexcept {
  return takeNumeric(box, title, param1, param2, param3, Block::kHeeded, Pick::kOldest);
}

bool takeOldestText(Postbox& box, Title title, TextReceiver& receiver) noexcept {
  return takeTextMessage(box, title, receiver, Pick::kOldest);
}

bool takeForce(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
               uint32_t* param3) noexcept {
  return takeNumeric(box, title, param1, param2, param3, Block::kIgnored, Pick::kHighest);
}

bool takeRemoveAll(Postbox& box, Title title, uint32_t* param1, uint32_t* param2) noexcept {
  if (!title.given() || !takesAllowed(box)) return false;
  Msa& queue = box.queue;
  const uint32_t id = title.id();
  bool removedAny = false;
  // Upwards over the title's messages of both kinds, as the scan from slot 0 meets them.
  for (int32_t i = queue.firstOf(id, 0); i >= 0; i = queue.firstOf(id, i + 1)) {
    const Msp& slot = queue.slot(i);
    if (!removedAny) {
      writeOut(slot.param1, param1);
      writeOut(slot.param2, param2);
      removedAny = true;
    } else if ((param1 != nullptr && slot.param1 != *param1) ||
               (param2 != nullptr && slot.param2 != *param2)) {
      continue;  // not a duplicate of the first
    }
    queue.removeAt(i);
    if (queue.count() == 0) break;
  }
  return removedAny;
}

bool grab(const Postbox& box, Title title, uint32_t* param1, uint32_t* param2) noexcept {
  if (!title.given() || box.switches.shutDown() || box.queue.count() == 0) return false;
  const int32_t index = box.queue.firstOf(title.id(), 0);
  if (index < 0) return false;
  writeOut(box.queue.slot(index).param1, param1);
  writeOut(box.queue.slot(index).param2, param2);
  return true;
}

}  // namespace postbox::internal
