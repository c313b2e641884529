#include <chrono>

#include "ops/locking_operations.h"
#include "ops/operations.h"

namespace postbox {
namespace {

using Attempt = LockedPostbox::Attempt;
using Want = LockedPostbox::Want;

LockedPostbox::Clock::time_point deadlineAfter(uint32_t timeoutMs) noexcept {
  return LockedPostbox::Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool waitTake(LockedPostbox& shared, Title title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3, uint32_t timeoutMs) noexcept {
  if (!title.given()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kNumeric};
  return shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;  // no take can ever succeed again
    return take(box, title, param1, param2, param3) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

bool waitTakeText(LockedPostbox& shared, Title title, char* buffer, size_t size, size_t* needed,
                  uint32_t timeoutMs) noexcept {
  size_t textSize = 0;  // set when a text of the title was found
  TextReceiver receiver(buffer, size, &textSize);
  if (!title.given() || !receiver.usable()) return false;
  const Want want{Want::Event::kPostOf, title.id(), Kind::kText};
  const bool taken = shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    if (box.switches.shutDown()) return Attempt::kFailed;
    textSize = 0;
    if (takeText(box, title, receiver)) {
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

bool waitDelivered(LockedPostbox& shared, uint32_t id, uint32_t timeoutMs) noexcept {
  const Want want{Want::Event::kRemovalOf, id};
  return shared.runUntil(deadlineAfter(timeoutMs), want, [&](Postbox& box) {
    return delivered(box, id) ? Attempt::kSucceeded : Attempt::kRetry;
  });
}

}  // namespace postbox
