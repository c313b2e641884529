#include "store/queue.h"

#include <iterator>
#include <limits>
#include <new>

namespace postbox {

uint32_t makeMsgId(const char* title) noexcept {
  if (title == nullptr) return 0;
  uint32_t id = 20000;
  // Unsigned arithmetic wraps modulo 2^32, which is the identifier's definition.
  for (uint32_t position = 1; *title != '\0'; ++title, ++position) {
    int value = static_cast<signed char>(*title);
    if (value >= 'A' && value <= 'Z') value += 'a' - 'A';
    id += 257u * position * static_cast<uint32_t>(value);
  }
  return id;
}

Msa::Msa() : slots_(kInitialCapacity) {}

Msp& Msa::slotAt(int32_t index) {
  if (index >= capacity()) grow(index);
  return slot(index);
}

void Msa::grow(int32_t index) {
  const int64_t grownCapacity = static_cast<int64_t>(index) * 3 / 2;
  if (grownCapacity <= index || grownCapacity > std::numeric_limits<int32_t>::max()) {
    throw std::bad_alloc();
  }
  std::vector<Msp> grown;
  grown.reserve(static_cast<size_t>(grownCapacity));
  // Moving a slot cannot throw, so only the allocation above can fail, before anything changed.
  grown.insert(grown.end(), std::make_move_iterator(slots_.begin()),
               std::make_move_iterator(slots_.end()));
  grown.resize(static_cast<size_t>(grownCapacity));
  slots_.swap(grown);
}

}  // namespace postbox
