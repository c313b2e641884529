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

LockedPostbox::Timeout timeoutOf(uint32_t timeoutMs) noexcept {
  if (timeoutMs == MSG_WAIT_FOREVER) return LockedPostbox::kNoTimeout;
  return LockedPostbox::Timeout(timeoutMs);
}

// What an attempt that found nothing for `want` comes to: a retry, or a failure once every title
// it waits on is closed with none of what it waits for left (nothing can be posted to them).
Attempt orFailedOnceDrained(const Postbox& box, const Want& want) noexcept {
  for (const uint32_t id : want) {
    if (!box.queue.closedAndDrained(id, want.kind, want.eitherKind)) return Attempt::kRetry;
  }
  return Attempt::kFailed;
}

using NumericTake = bool (*)(Postbox&, Title, uint32_t*, uint32_t*, uint32_t*) noexcept;

bool waitForNumeric(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
                    uint32_t* param3, uint32_t timeoutMs, NumericTake takeOne) noexcept {
  if (!title.given()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kNumeric};
  return shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;  // no take can ever succeed again
    if (takeOne(box, title, param1, param2, param3)) return Attempt::kSucceeded;
    return orFailedOnceDrained(box, want);
  });
}

// What a text take's attempt found: taken (its size in *needed), no text (try again later), or a
// text that does not fit, which will not fit later either: the caller needs a larger buffer.
Attempt textAttempt(bool taken, size_t textSize, size_t* needed) noexcept {
  if (taken || textSize != 0) {
    if (needed != nullptr) *needed = textSize;
    return taken ? Attempt::kSucceeded : Attempt::kFailed;
  }
  return Attempt::kRetry;
}

bool waitForText(LockedPostbox& shared, Title title, char* buffer, size_t size, size_t* needed,
                 uint32_t timeoutMs, TextTake takeOne) noexcept {
  size_t textSize = 0;  // set when a text of the title was found
  TextReceiver receiver(buffer, size, &textSize);
  if (!title.given() || !receiver.usable()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kText};
  const bool taken = shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    textSize = 0;
    const bool took = takeOne(box, title, receiver);  // sets textSize
    const Attempt outcome = textAttempt(took, textSize, needed);
    return outcome == Attempt::kRetry ? orFailedOnceDrained(box, want) : outcome;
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

bool Identifiers::reduce(const char* const* titles, int32_t count) noexcept {
  if (titles == nullptr || count < 1) return false;
  const size_t wanted = static_cast<size_t>(count);
  if (wanted > kInline) {
    try {
      many_.resize(wanted);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ids_ = many_.data();
  }
  for (size_t i = 0; i < wanted; ++i) {
    if (titles[i] == nullptr) return false;
    ids_[i] = makeMsgId(titles[i]);
  }
  count_ = wanted;
  return true;
}

bool identifiersOf(const char* const* titles, int32_t count, std::vector<uint32_t>* ids) noexcept {
  Identifiers found;
  if (!found.reduce(titles, count)) return false;
  try {
    ids->assign(found.begin(), found.end());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

namespace {

// Waits for a post of `kind` (or of either kind) under any of `ids` until `found(box, position)`
// succeeds for one of them, tried in the order listed; the position, or -1.
template <class Found>
int32_t waitForAny(LockedPostbox& shared, const Identifiers& ids, Want want, uint32_t timeoutMs,
                   Found found) noexcept {
  want.ids = ids.begin();
  want.idCount = ids.size();
  int32_t chosen = -1;
  shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    for (size_t i = 0; i < ids.size(); ++i) {
      const Attempt outcome = found(box, i);
      if (outcome == Attempt::kRetry) continue;
      if (outcome == Attempt::kSucceeded) chosen = static_cast<int32_t>(i);
      return outcome;
    }
    return orFailedOnceDrained(box, want);
  });
  return chosen;
}

}  // namespace

int32_t waitTakeAny(LockedPostbox& shared, const char* const* titles, int32_t count,
                    uint32_t* param1, uint32_t* param2, uint32_t* param3,
                    uint32_t timeoutMs) noexcept {
  Identifiers ids;
  if (!ids.reduce(titles, count)) return -1;
  return waitForAny(shared, ids, Want{Want::Event::kPostOf, 0, Kind::kNumeric}, timeoutMs,
                    [&](Postbox& box, size_t i) {
                      return takeOldest(box, Title::withId(ids[i]), param1, param2, param3)
                                 ? Attempt::kSucceeded
                                 : Attempt::kRetry;
                    });
}

int32_t waitTakeAnyText(LockedPostbox& shared, const char* const* titles, int32_t count,
                        char* buffer, size_t size, size_t* needed, uint32_t timeoutMs) noexcept {
  size_t textSize = 0;  // set when a text of a title was found
  TextReceiver receiver(buffer, size, &textSize);
  Identifiers ids;
  if (!receiver.usable() || !ids.reduce(titles, count)) return -1;
  const int32_t chosen = waitForAny(shared, ids, Want{Want::Event::kPostOf, 0, Kind::kText},
                                    timeoutMs, [&](Postbox& box, size_t i) {
                                      textSize = 0;
                                      const bool took = takeOldestText(box, Title::withId(ids[i]),
                                                                       receiver);  // sets textSize
                                      return textAttempt(took, textSize, needed);
                                    });
  receiver.deliver();  // unlocked
  return chosen;
}

int32_t waitTakeBatch(LockedPostbox& shared, Title title, msg_numbers* numbers, int32_t max,
                      uint32_t timeoutMs) noexcept {
  if (!title.given() || numbers == nullptr || max < 1) return 0;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kNumeric};
  int32_t taken = 0;
  shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    taken = takeBatch(box, title, numbers, max);
    return taken > 0 ? Attempt::kSucceeded : orFailedOnceDrained(box, want);
  });
  return taken;
}

int32_t waitTakeAnyBatch(LockedPostbox& shared, const char* const* titles, int32_t count,
                         msg_numbers* numbers, int32_t max, int32_t* position,
                         uint32_t timeoutMs) noexcept {
  Identifiers ids;
  if (numbers == nullptr || max < 1 || !ids.reduce(titles, count)) return 0;
  int32_t taken = 0;
  const int32_t chosen = waitForAny(shared, ids, Want{Want::Event::kPostOf, 0, Kind::kNumeric},
                                    timeoutMs, [&](Postbox& box, size_t i) {
                                      taken = takeBatch(box, Title::withId(ids[i]), numbers, max);
                                      return taken > 0 ? Attempt::kSucceeded : Attempt::kRetry;
                                    });
  if (chosen < 0) return 0;
  if (position != nullptr) *position = chosen;
  return taken;
}

int32_t waitAny(LockedPostbox& shared, const char* const* titles, int32_t count,
                uint32_t timeoutMs) noexcept {
  Identifiers ids;
  if (!ids.reduce(titles, count)) return -1;
  Want want{Want::Event::kPostOf, 0, Kind::kNumeric};
  want.eitherKind = true;
  // It ends when a take could succeed: while takes are blocked none can, and lifting the block
  // wakes it.
  return waitForAny(shared, ids, want, timeoutMs, [&](Postbox& box, size_t i) {
    if (box.switches.takesBlocked()) return Attempt::kRetry;
    return box.queue.holds(ids[i]) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

bool waitDelivered(LockedPostbox& shared, uint32_t id, uint32_t timeoutMs) noexcept {
  const Want want{Want::Event::kRemovalOf, id};
  return shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
    return delivered(box, id) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

namespace {

// A post that waits for room: `postOne(box)` queues the message once the title has room.
template <class PostOne>
uint32_t waitForRoom(LockedPostbox& shared, Title title, uint32_t timeoutMs,
                     PostOne postOne) noexcept {
  if (!title.postable()) return 0;
  const uint32_t id = title.id();
  const Want want{Want::Event::kRoomIn, id};
  const bool posted = shared.runUntil(timeoutOf(timeoutMs), want, [&](Postbox& box) {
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

}  // namespace postbox::internal
