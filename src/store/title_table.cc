#include "store/title_table.h"

#include <utility>

namespace postbox {

size_t TitleTable::slotOf(uint32_t id) const noexcept {
  size_t at = home(id);
  while (entries_[at].used && entries_[at].id != id) at = (at + 1) & (entries_.size() - 1);
  return at;
}

const TitleTable::Title* TitleTable::find(uint32_t id) const noexcept {
  if (entries_.empty()) return nullptr;
  const Entry& entry = entries_[slotOf(id)];
  return entry.used ? &entry.title : nullptr;
}

TitleTable::Title* TitleTable::find(uint32_t id) noexcept {
  return const_cast<Title*>(std::as_const(*this).find(id));
}

TitleTable::Title& TitleTable::findOrInsert(uint32_t id) {
  if (Title* found = find(id)) return *found;
  if (2 * (size_ + 1) > entries_.size()) rehash(entries_.empty() ? 16 : 2 * entries_.size());
  Entry& entry = entries_[slotOf(id)];
  entry.id = id;
  entry.used = true;
  ++size_;
  return entry.title;
}

void TitleTable::rehash(size_t entries) {
  std::vector<Entry> old(entries);  // the only allocation; moving entries cannot throw
  old.swap(entries_);
  shift_ = 32;
  for (size_t n = entries; n > 1; n /= 2) --shift_;
  for (Entry& entry : old) {
    if (entry.used) entries_[slotOf(entry.id)] = std::move(entry);
  }
}

void TitleTable::erase(uint32_t id) noexcept {
  const size_t mask = entries_.size() - 1;
  size_t hole = slotOf(id);
  entries_[hole] = Entry();
  --size_;
  // Linear probing without tombstones: pull back every later entry of the run that may no longer
  // be reachable from its home across the hole.
  for (size_t next = (hole + 1) & mask; entries_[next].used; next = (next + 1) & mask) {
    const size_t wanted = home(entries_[next].id);
    const bool reachable = hole <= next ? (hole < wanted && wanted <= next)
                                        : (hole < wanted || wanted <= next);
    if (reachable) continue;
    entries_[hole] = std::move(entries_[next]);
    entries_[next] = Entry();
    hole = next;
  }
}

void TitleTable::clear() noexcept {
  for (Entry& entry : entries_) entry = Entry();
  size_ = 0;
}

}  // namespace postbox
