// The title-to-identifier function: what makes a title a title to the queue.
#ifndef POSTBOX_STORE_MSG_ID_H_
#define POSTBOX_STORE_MSG_ID_H_

#include <cstdint>

namespace postbox::internal {

// Returns the identifier of `title` (see msg_makemsgid), or 0 for a null title.
inline uint32_t makeMsgId(const char* title) noexcept {
  if (title == nullptr) return 0;
  // 20000 + 257 * sum((i + 1) * c[i]); unsigned arithmetic wraps modulo 2^32 as defined.
  uint32_t weightedSum = 0;
  for (uint32_t position = 1; *title != '\0'; ++title, ++position) {
    const uint32_t byte =
        static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*title)));
    const uint32_t folded = byte - 'A' < 26 ? byte + ('a' - 'A') : byte;
    weightedSum += position * folded;
  }
  return 20000 + 257 * weightedSum;
}

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_MSG_ID_H_
