// The operations of the library, each on a postbox handed to it. None of them throws.
// Those that take a Postbox require that the caller serialises calls on it (the library holds its
// lock). Those that take a LockedPostbox (postDelivered and the waiting forms) take and release its
// lock themselves: they must be called without it, since the lock does not nest.
#ifndef POSTBOX_OPS_OPERATIONS_H_
#define POSTBOX_OPS_OPERATIONS_H_

#include <cstdint>

#include "store/locked_postbox.h"
#include "store/queue.h"

namespace postbox {

// Stores `value` in *out unless `out` is null: how every operation reports into its optional
// out-parameters.
inline void writeOut(uint32_t value, uint32_t* out) noexcept {
  if (out != nullptr) *out = value;
}

// ---- Posting (posting.cc) ----
// Each queues the message, stores the title's identifier in *id when `id` is not null, and returns
// true; or returns false when the title or text is null or memory ran out, and then the postbox is
// unchanged.

bool post(Postbox& box, const char* title, uint32_t param1, uint32_t param2, uint32_t param3,
          uint32_t* id = nullptr) noexcept;
bool postText(Postbox& box, const char* title, const char* text, uint32_t* id = nullptr) noexcept;
bool fastPost(Postbox& box, const char* title, uint32_t param1, uint32_t param2, uint32_t param3,
              uint32_t* id = nullptr) noexcept;
int32_t messagesInQueue(const Postbox& box) noexcept;

// ---- Taking by title (taking.cc) ----

bool take(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
          uint32_t* param3) noexcept;
bool takeText(Postbox& box, const char* title, char* buffer) noexcept;
// takeText into a buffer of `size` bytes: a text that does not fit stays queued, and false is
// returned with the size it needs in *needed. `buffer` may be null only when `size` is 0.
bool takeTextBounded(Postbox& box, const char* title, char* buffer, size_t size,
                     size_t* needed) noexcept;
bool takeForce(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
               uint32_t* param3) noexcept;
bool takeRemoveAll(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2) noexcept;
bool grab(const Postbox& box, const char* title, uint32_t* param1, uint32_t* param2) noexcept;

// ---- Fast-take sweeps (fasttake.cc) ----

bool fasttake(Postbox& box, const char* title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3) noexcept;
bool fasttakeText(Postbox& box, const char* title, char* buffer) noexcept;
// fasttakeText into a buffer of `size` bytes: a text that does not fit stays queued and the sweep
// stays as it was; false is returned with the size it needs in *needed.
bool fasttakeTextBounded(Postbox& box, const char* title, char* buffer, size_t size,
                         size_t* needed) noexcept;

// ---- Delivery confirmation (delivery.cc) ----

// postDelivered looks this many times whether its message is gone before it gives up.
inline constexpr uint32_t kDeliveryChecks = 2000001;
inline constexpr char kTimeoutText[] = "postDelivered timeout";
inline constexpr char kTimeoutCaption[] = "msg_ failed";

using TimeoutReport = void (*)(const char* text, const char* caption);

bool delivered(const Postbox& box, uint32_t id) noexcept;

// Posts (param1, param2, 0) and polls delivered() with the lock taken for each check only, until
// the message is gone or the check limit is passed; then calls `report` unlocked and returns false.
bool postDelivered(LockedPostbox& shared, const char* title, uint32_t param1, uint32_t param2,
                   TimeoutReport report) noexcept;

// ---- Waiting (waiting.cc) ----
// Each tries at once and then, until `timeoutMs` milliseconds have passed, again whenever another
// call has changed the postbox; the lock is released while it sleeps.

// take() that waits for a message; false at once after shutdown.
bool waitTake(LockedPostbox& shared, const char* title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3, uint32_t timeoutMs) noexcept;
// takeTextBounded() that waits for a text; false at once after shutdown, and when the text found
// does not fit (with its size in *needed).
bool waitTakeText(LockedPostbox& shared, const char* title, char* buffer, size_t size,
                  size_t* needed, uint32_t timeoutMs) noexcept;
// delivered() that waits until it is true.
bool waitDelivered(LockedPostbox& shared, uint32_t id, uint32_t timeoutMs) noexcept;

// ---- Control and status (control.cc) ----

void shutdown(Postbox& box) noexcept;
void blockTakes(Postbox& box) noexcept;
void unblockTakes(Postbox& box) noexcept;
bool flagUp(const Postbox& box) noexcept;
void clear(Postbox& box) noexcept;

}  // namespace postbox

#endif  // POSTBOX_OPS_OPERATIONS_H_
