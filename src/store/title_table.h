// The slots of each message identifier, by kind, in an open-addressing hash table.
#ifndef POSTBOX_STORE_TITLE_TABLE_H_
#define POSTBOX_STORE_TITLE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/sorted_slots.h"

namespace postbox {

class TitleTable {
 public:
  struct Title {
    SortedSlots numeric;
    SortedSlots text;
    bool empty() const noexcept { return numeric.empty() && text.empty(); }
    SortedSlots& ofKind(bool isText) noexcept { return isText ? text : numeric; }
  };

  // The entry of `id`, or null.
  const Title* find(uint32_t id) const noexcept;
  Title* find(uint32_t id) noexcept;
  // The entry of `id`, made empty when there is none. Throws std::bad_alloc, and then the table is
  // unchanged. The reference stays valid until the next insert or erase.
  Title& findOrInsert(uint32_t id);
  // Removes the entry of `id`, which exists.
  void erase(uint32_t id) noexcept;
  // Removes every entry.
  void clear() noexcept;

  size_t size() const noexcept { return size_; }

  template <class Visit>
  void forEach(Visit visit) const {
    for (const Entry& entry : entries_) {
      if (entry.used) visit(entry.id, entry.title);
    }
  }

 private:
  struct Entry {
    uint32_t id = 0;
    bool used = false;
    Title title;
  };

  // Fibonacci hashing spreads nearby identifiers (titles differing in one letter) apart.
  size_t home(uint32_t id) const noexcept {
    return static_cast<size_t>((id * 0x9E3779B1u) >> shift_) & (entries_.size() - 1);
  }
  size_t slotOf(uint32_t id) const noexcept;  // where `id` is or would go
  void rehash(size_t entries);

  std::vector<Entry> entries_;  // a power of two of them, at most half used
  size_t size_ = 0;
  int shift_ = 32;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_TITLE_TABLE_H_
