#include <vector>

#include "ops/operations.h"

namespace postbox::internal {

int32_t postBatch(Postbox& box, Title title, const msg_numbers* numbers, int32_t count,
                  std::vector<Dropped>* drops) noexcept {
  if (numbers == nullptr || count < 1) return 0;
  int32_t queued = 0;
  for (; queued < count; ++queued) {
    const msg_numbers& message = numbers[queued];
    Dropped dropped;
    if (!post(box, title, message.param1, message.param2, message.param3, nullptr, &dropped)) {
      break;
    }
    if (dropped.any && drops != nullptr) drops->push_back(std::move(dropped));  // room reserved
  }
  return queued;
}

int32_t takeBatch(Postbox& box, Title title, msg_numbers* numbers, int32_t max) noexcept {
  if (numbers == nullptr || max < 1) return 0;
  int32_t taken = 0;
  for (; taken < max; ++taken) {
    msg_numbers& message = numbers[taken];
    if (!takeOldest(box, title, &message.param1, &message.param2, &message.param3)) break;
  }
  return taken;
}

}  // namespace postbox::internal
