// One slot of the table.
#ifndef POSTBOX_STORE_SLOT_H_
#define POSTBOX_STORE_SLOT_H_

#include <cstdint>
#include <utility>

#include "kind.h"
#include "slot_text.h"

namespace postbox::internal {

struct Msp {
  int32_t inUse = 0;
  uint32_t id = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  // While the slot is in use: its title's entry in the queue's index (it fills what would be
  // padding, and sits beside the identifier that a removal reads anyway).
  uint32_t titleEntry = 0;
  // While the slot is in use: when it was posted (smaller is earlier, counted over the queue's
  // life), and its neighbours in its title's list of messages of its kind in posting order.
  uint64_t sequence = 0;
  int32_t olderOfTitle = -1;
  int32_t newerOfTitle = -1;
  SlotText text;

  // A numeric message is one whose text is the no-text marker.
  bool hasText() const noexcept { return text.present(); }
  Kind kind() const noexcept { return hasText() ? Kind::kText : Kind::kNumeric; }

  // Marks the slot free. Its identifier and parameters stay as they were. Its text goes to
  // *takenText when that is not null (so that the caller can copy and free it later, unlocked).
  void free(SlotText* takenText = nullptr) noexcept {
    inUse = 0;
    if (!text.present()) return;
    if (takenText != nullptr) {
      *takenText = std::move(text);
    } else {
      text = SlotText();
    }
  }
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SLOT_H_
