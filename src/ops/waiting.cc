#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "ops/locking_operations.h"
#include "ops/operations.h"

namespace postbox::internal {
namespace {

using Attempt = LockedPostbox::Attempt;
using Want = LockedPostbox::Want;

LockedPostbox::Clock::time_point deadlineAfter(uint32_t timeoutMs) noexcept {
  if (timeoutMs == MSG_WAIT_FOREVER) return LockedPostbox::kNoDeadline;
  return LockedPostbox::Clock::now() + std::chrono::milliseconds(timeoutMs);
}

using NumericTake = bool (*)(Postbox&, Title, uint32_t*, uint32_t*, uint32_t*) noexcept;

bool waitForNumeric(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
                    uint32_t* param3, uint32_t timeoutMs, NumericTake takeOne) noexcept {
  if (!title.given()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kNumeric};
  return shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;  // no take can ever succeed again
    return takeOne(box, title, param1, param2, param3) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

bool waitForText(LockedPostbox& shared, Title title, char* buffer, size_t size, size_t* needed,
                 uint32_t timeoutMs, TextTake takeOne) noexcept {
  size_t textSize = 0;  // set when a text of the title was found
  TextReceiver receiver(buffer, size, &textSize);
  if (!title.given() || !receiver.usable()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kText};
  const bool taken = shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    textSize = 0;
    if (takeOne(box, title, receiver)) {
      if (needed != nullptr) *needed = textSize;
      return Attempt::kSucceeded;
    }
    if (textSize == 0) return Attempt::kRetry;
    // A text that does not fit will not fit later either: the caller needs a larger buffer.
    if (needed != nullptr) *needed = textSize;
    return Attempt::kFailed;
  });
  receiver.deliver();  // unlocked
  return taken;
}

}  // namespace

bool waitTake(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3, uint32_t timeoutMs) noexcept {
  return waitForNumeric(shared, title, param1, param2, param3, timeoutMs, take);
}

bool waitTakeText(LockedPostbox& shared, Title title, char* buffer, size_t size, size_t* needed,
                  uint32_t timeoutMs) noexcept {
  return waitForText(shared, title, buffer, size, needed, timeoutMs, takeText);
}

bool waitTakeOldest(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
                    uint32_t* param3, uint32_t timeoutMs) noexcept {
  return waitForNumeric(shared, title, param1, param2, param3, timeoutMs, takeOldest);
}

bool waitTakeOldestText(LockedPostbox& shared, Title title, char* buffer, size_t size,
                        size_t* needed, uint32_t timeoutMs) noexcept {
  return waitForText(shared, title, buffer, size, needed, timeoutMs, takeOldestText);
}

int32_t waitTakeAny(LockedPostbox& shared, const char* const* titles, int32_t count,
                    uint32_t* param1, uint32_t* param2, uint32_t* param3,
                    uint32_t timeoutMs) noexcept {
  if (titles == nullptr || count < 1) return -1;
  std::vector<uint32_t> ids;
  try {
    ids.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (titles[i] == nullptr) return -1;
    ids.push_back(makeMsgId(titles[i]));
  }
  Want want{Want::Event::kPostOf, 0, Kind::kNumeric};
  want.ids = ids.data();
  want.idCount = ids.size();
  int32_t chosen = -1;
  shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    for (size_t i = 0; i < ids.size(); ++i) {
      if (takeOldest(box, Title::withId(ids[i]), param1, param2, param3)) {
        chosen = static_cast<int32_t>(i);
        return Attempt::kSucceeded;
      }
    }
    return Attempt::kRetry;
  });
  return chosen;
}

namespace {

// A post that waits for room: `postOne(box)` queues the message once the title has room.
template <class PostOne>
uint32_t waitForRoom(LockedPostbox& shared, Title title, uint32_t timeoutMs,
                     PostOne postOne) noexcept {
  if (!title.given()) return 0;
  const uint32_t id = title.id();
  const Want want{Want::Event::kRoomIn, id};
  const bool posted = shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (refusesPosts(box, id)) {
      // After shutdown no take can make room.
      return box.switches.shutDown() ? Attempt::kFailed : Attempt::kRetry;
    }
    return postOne(box) ? Attempt::kSucceeded : Attempt::kFailed;
  });
  return posted ? id : 0;
}

}  // namespace

uint32_t waitPost(LockedPostbox& shared, Title title, uint32_t param1, uint32_t param2,
                  uint32_t param3, uint32_t timeoutMs, Dropped* dropped) noexcept {
  return waitForRoom(shared, title, timeoutMs, [&](Postbox& box) {
    return post(box, title, param1, param2, param3, nullptr, dropped);
  });
}

uint32_t waitPostText(LockedPostbox& shared, Title title, SlotText&& text, uint32_t timeoutMs,
                      Dropped* dropped) noexcept {
  return waitForRoom(shared, title, timeoutMs, [&](Postbox& box) {
    return postText(box, title, std::move(text), nullptr, dropped);
  });
}

bool waitDelivered(LockedPostbox& shared, uint32_t id, uint32_t timeoutMs) noexcept {
  const Want want{Want::Event::kRemovalOf, id};
  return shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    return delivered(box, id) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

}  // namespace postbox::internal
