#include <new>
#include <utility>

#include "ops/operations.h"

namespace postbox::internal {
namespace {

// What a post of `id` finds: room, a full title that refuses it, one that drops its oldest, or a
// closed title; with the title's bound, when it is full.
enum class Room { kFree, kRefused, kDropOldest, kClosed };
struct RoomFound {
  Room room;
  Bound* bound;
};

RoomFound roomFor(Postbox& box, uint32_t id) noexcept {
  if (box.queue.bounds().empty()) return {Room::kFree, nullptr};
  Bound* bound = box.queue.bounds().find(id);
  if (bound != nullptr && bound->closed) return {Room::kClosed, bound};
  if (bound == nullptr || bound->limit == 0 || box.queue.countOf(id) < bound->limit) {
    return {Room::kFree, nullptr};
  }
  return {bound->whenFull == WhenFull::kDropOldest ? Room::kDropOldest : Room::kRefused, bound};
}

// The removal of the title's oldest message, as msg_takeOldest would take it.
void dropOldest(Postbox& box, uint32_t id, Bound& bound, Dropped* dropped) noexcept {
  const int32_t index = box.queue.oldestOfEitherKind(id);
  const Msp& slot = box.queue.slot(index);
  Dropped taken;
  taken.any = true;
  taken.id = id;
  taken.param1 = slot.param1;
  taken.param2 = slot.param2;
  taken.param3 = slot.param3;
  taken.isText = slot.text.present();
  box.queue.takeAt(index, &taken.text);
  ++bound.dropped;
  if (dropped != nullptr) *dropped = std::move(taken);
}

// Queues a message of `id` through `fill()` (which throws std::bad_alloc), within the title's
// bound.
template <class Fill>
bool queueWithinBound(Postbox& box, uint32_t id, Dropped* dropped, Fill fill) noexcept {
  const RoomFound found = roomFor(box, id);
  if (found.room == Room::kClosed) return false;
  if (found.room == Room::kRefused) {
    ++found.bound->refused;
    return false;
  }
  try {
    fill();
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A fill leaves the bounds alone, so found.bound still holds.
  if (found.room == Room::kDropOldest) dropOldest(box, id, *found.bound, dropped);
  return true;
}

}  // namespace

bool post(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
          uint32_t* id, Dropped* dropped) noexcept {
  if (!title.postable()) return false;
  const uint32_t titleId = title.id();
  // The lowest free slot; when every slot is in use, the first of a grown table.
  if (!queueWithinBound(box, titleId, dropped, [&] {
        box.queue.fill(box.queue.lowestFree(), titleId, param1, param2, param3);
      })) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool postText(Postbox& box, Title title, SlotText&& text, uint32_t* id, Dropped* dropped) noexcept {
  if (!title.postable()) return false;
  const uint32_t titleId = title.id();
  if (!queueWithinBound(box, titleId, dropped, [&] {
        box.queue.fillText(box.queue.lowestFree(), titleId, std::move(text));
      })) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool fastPost(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
              uint32_t* id, Dropped* dropped) noexcept {
  if (!title.postable()) return false;
  const uint32_t titleId = title.id();
  // Free without looking, because no slot in use lies above topIndex.
  if (!queueWithinBound(box, titleId, dropped, [&] {
        box.queue.fill(box.queue.topIndex() + 1, titleId, param1, param2, param3);
      })) {
    return false;
  }
  writeOut(titleId, id);
  return true;
}

bool refusesPosts(Postbox& box, uint32_t id) noexcept {
  return roomFor(box, id).room == Room::kRefused;
}

bool setLimit(Postbox& box, Title title, int32_t limit, WhenFull whenFull) noexcept {
  if (!title.given() || limit < 0) return false;
  try {
    box.queue.setLimit(title.id(), limit, whenFull);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool closeTitle(Postbox& box, Title title) noexcept {
  if (!title.given()) return false;
  try {
    return box.queue.setClosed(title.id(), true);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool reopenTitle(Postbox& box, Title title) noexcept {
  return title.given() && box.queue.setClosed(title.id(), false);
}

bool isTitleClosed(const Postbox& box, Title title) noexcept {
  return title.given() && box.queue.closed(title.id());
}

int32_t countOf(const Postbox& box, Title title) noexcept {
  return title.given() ? box.queue.countOf(title.id()) : 0;
}

int32_t messagesInQueue(const Postbox& box) noexcept { return box.queue.count(); }

}  // namespace postbox::internal
