// The message store: one slot of the table, the queue record and the title-to-identifier function.
#ifndef POSTBOX_STORE_QUEUE_H_
#define POSTBOX_STORE_QUEUE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace postbox {

// The text of a slot that carries no text payload; every free slot holds it.
inline constexpr char kNoText[] = "#";

// Returns the identifier of `title` (see msg_makemsgid), or 0 for a null title.
uint32_t makeMsgId(const char* title) noexcept;

// One slot of the table.
struct Msp {
  int32_t inUse = 0;
  uint32_t id = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  std::string text = kNoText;

  // A numeric message is one whose text is the no-text marker.
  bool hasText() const noexcept { return text.size() != 1 || text[0] != kNoText[0]; }

  // Marks the slot free. Its identifier and parameters stay as they were.
  void free() noexcept {
    inUse = 0;
    text.assign(1, kNoText[0]);  // fits every string's inline buffer, so it cannot allocate
  }
};

// The queue record: a table of slots that grows by half when the slot past its end is asked for.
class Msa {
 public:
  static constexpr int32_t kInitialCapacity = 100;

  // Throws std::bad_alloc when the first table cannot be allocated.
  Msa();

  // Returns slot `index` (0 or above), first growing the table to index * 1.5 slots when `index`
  // lies beyond it. Throws std::bad_alloc when growth fails; the table is then unchanged.
  Msp& slotAt(int32_t index);

  // Slot `index` of the table as it is. Requires: 0 <= index < capacity(), as holds for every
  // index up to topIndex.
  Msp& slot(int32_t index) noexcept { return slots_[static_cast<size_t>(index)]; }
  const Msp& slot(int32_t index) const noexcept { return slots_[static_cast<size_t>(index)]; }

  int32_t capacity() const noexcept { return static_cast<int32_t>(slots_.size()); }

  // Where the next fast take resumes; 0 while no sweep is in progress.
  int32_t sweepIndex = 0;
  // The slot most recently passed by a numeric fast take that held another title's message.
  int32_t lastOtherIndex = 0;
  // Number of queued messages.
  int32_t count = 0;
  // Highest index that scans for messages visit. No slot in use lies above it.
  int32_t topIndex = 0;
  // 1 while ordinary takes are blocked.
  int32_t takesBlocked = 0;
  // The identifier the current fast-take sweep looks for.
  uint32_t sweepId = 0xFFFFFFFFu;

 private:
  void grow(int32_t index);

  std::vector<Msp> slots_;
};

// What one library instance works on: its queue and its one-way shutdown switch.
struct Postbox {
  Msa queue;
  bool shutdownFlag = false;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_QUEUE_H_
