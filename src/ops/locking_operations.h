// The operations that take the postbox's lock themselves, releasing it between their checks or
// while they sleep. Requires: the caller does not hold the lock, which does not nest.
#ifndef POSTBOX_OPS_LOCKING_OPERATIONS_H_
#define POSTBOX_OPS_LOCKING_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ops/operations.h"
#include "sync/locked_postbox.h"

namespace postbox::internal {

// ---- Delivery confirmation (delivery.cc) ----

// postDelivered looks this many times whether its message is gone before it gives up.
inline constexpr uint32_t kDeliveryChecks = 2000001;
inline constexpr char kTimeoutText[] = "postDelivered timeout";
inline constexpr char kTimeoutCaption[] = "msg_ failed";

using TimeoutReport = void (*)(const char* text, const char* caption);

// Posts (param1, param2, 0) and checks, without the lock, whether a message of its identifier is
// still queued, until none is or the checks run out; then calls `report` and returns false.
// A post refused by a full title returns false at once, with no report; a message its post
// dropped goes to `dropReport` right after the post.
bool postDelivered(LockedPostbox& shared, Title title, uint32_t param1, uint32_t param2,
                   TimeoutReport report, DropReport dropReport = nullptr) noexcept;

// ---- Waiting (waiting.cc) ----

// The identifiers of a call's titles, kept inline when there are a few (a pool's job and stop
// titles, say), so that a wait over them allocates nothing.
class Identifiers {
 public:
  Identifiers() = default;
  Identifiers(const Identifiers&) = delete;
  Identifiers& operator=(const Identifiers&) = delete;

  // The identifiers of `count` titles; false for a null array, a count below 1, a null title, or
  // when memory ran out.
  bool reduce(const char* const* titles, int32_t count) noexcept;
  const uint32_t* begin() const noexcept { return ids_; }
  const uint32_t* end() const noexcept { return ids_ + count_; }
  size_t size() const noexcept { return count_; }
  uint32_t operator[](size_t i) const noexcept { return ids_[i]; }

 private:
  static constexpr size_t kInline = 4;
  uint32_t inline_[kInline] = {};
  std::vector<uint32_t> many_;
  uint32_t* ids_ = inline_;
  size_t count_ = 0;
};

// Identifiers::reduce() into *ids.
bool identifiersOf(const char* const* titles, int32_t count, std::vector<uint32_t>* ids) noexcept;

// Each tries at once and then, until `timeoutMs` milliseconds have passed (MSG_WAIT_FOREVER: no
// deadline), again whenever another call has made a change it waits for; the lock is released
// while it sleeps.

// take() that waits for a message; false at once after shutdown.
bool waitTake(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3, uint32_t timeoutMs) noexcept;
// takeTextBounded() that waits for a text; false at once after shutdown, and when the text found
// does not fit (with its size in *needed).
bool waitTakeText(LockedPostbox& shared, Title title, char* buffer, size_t size, size_t* needed,
                  uint32_t timeoutMs) noexcept;
// take() and takeText() of the oldest-first rule that wait, as waitTake() and waitTakeText() do.
bool waitTakeOldest(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
                    uint32_t* param3, uint32_t timeoutMs) noexcept;
bool waitTakeOldestText(LockedPostbox& shared, Title title, char* buffer, size_t size,
                        size_t* needed, uint32_t timeoutMs) noexcept;
// Waits for a numeric message of any of the `count` titles and takes the oldest of the first
// title in the list that has one; returns that title's position, or -1 at the deadline, after
// shutdown, and for a null array, a count below 1 or a null title.
int32_t waitTakeAny(LockedPostbox& shared, const char* const* titles, int32_t count,
                    uint32_t* param1, uint32_t* param2, uint32_t* param3,
                    uint32_t timeoutMs) noexcept;
// waitTakeAny() for text messages: the oldest text of the first listed title that has one, into
// `buffer` as waitTakeOldestText() copies it; -1 also when the text found does not fit (it stays
// queued, and *needed says its size) and for a null buffer with a size above 0.
int32_t waitTakeAnyText(LockedPostbox& shared, const char* const* titles, int32_t count,
                        char* buffer, size_t size, size_t* needed, uint32_t timeoutMs) noexcept;
// takeBatch() that waits for at least one message as waitTakeOldest() does; how many it took (0 at
// the deadline, after shutdown, and for the bad arguments of takeBatch()).
int32_t waitTakeBatch(LockedPostbox& shared, Title title, msg_numbers* numbers, int32_t max,
                      uint32_t timeoutMs) noexcept;
// waitTakeAny() that takes up to `max` of the first listed title that has any, in one pass: how
// many, with the title's position in *position (when not null); 0 where waitTakeAny() gives -1,
// and for a null array of numbers or a max below 1.
int32_t waitTakeAnyBatch(LockedPostbox& shared, const char* const* titles, int32_t count,
                         msg_numbers* numbers, int32_t max, int32_t* position,
                         uint32_t timeoutMs) noexcept;
// Waits, taking nothing, until one of the titles has a message of either kind; the position of
// the first listed that has one, or -1 as waitTakeAny().
int32_t waitAny(LockedPostbox& shared, const char* const* titles, int32_t count,
                uint32_t timeoutMs) noexcept;
// delivered() that waits until it is true.
bool waitDelivered(LockedPostbox& shared, uint32_t id, uint32_t timeoutMs) noexcept;
// post() and postText() that wait while the title is at a bound that refuses posts, until a
// removal, a clear or a change of the bound makes room; they return the identifier, or 0 at the
// deadline, for a null title, when memory ran out, and at once after shutdown while the title is
// full. A title without a bound, or one that drops its oldest, never makes them wait.
uint32_t waitPost(LockedPostbox& shared, Title title, uint32_t param1, uint32_t param2,
                  uint32_t param3, uint32_t timeoutMs, Dropped* dropped = nullptr) noexcept;
uint32_t waitPostText(LockedPostbox& shared, Title title, SlotText&& text, uint32_t timeoutMs,
                      Dropped* dropped = nullptr) noexcept;

}  // namespace postbox::internal

#endif  // POSTBOX_OPS_LOCKING_OPERATIONS_H_
