// The operations of the library, each on a postbox handed to it. None of them throws.
// Requires: the caller serialises calls on the same postbox (the library holds its lock). The
// operations that take the lock themselves are declared apart, in ops/locking_operations.h.
#ifndef POSTBOX_OPS_OPERATIONS_H_
#define POSTBOX_OPS_OPERATIONS_H_

#include <cstddef>
#include <cstdint>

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

bool delivered(const Postbox& box, uint32_t id) noexcept;

// ---- Control and status (control.cc) ----

void shutdown(Postbox& box) noexcept;
void blockTakes(Postbox& box) noexcept;
void unblockTakes(Postbox& box) noexcept;
bool flagUp(const Postbox& box) noexcept;
void clear(Postbox& box) noexcept;

}  // namespace postbox

#endif  // POSTBOX_OPS_OPERATIONS_H_
