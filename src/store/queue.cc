#include "queue.h"

#include <utility>

namespace postbox::internal {

Msa::Msa(const PageMemory& pages) : slots_(kInitialCapacity, pages) {}

int32_t Msa::firstIndexedOf(uint32_t id, int32_t from) const noexcept {
  const TitleTable::Handle handle = titles_.find(id);
  if (handle == TitleTable::kNone) return -1;
  const int32_t numeric = titles_[handle].numeric.firstFrom(from);
  const int32_t text = titles_[handle].text.firstFrom(from);
  if (numeric < 0) return text;
  return text < 0 || numeric < text ? numeric : text;
}

int32_t Msa::firstTextOf(uint32_t id, int32_t from) const noexcept {
  const SortedSlots* slots = slotsOf(id, Kind::kText);
  return slots == nullptr ? -1 : slots->firstFrom(from);
}

void Msa::fillText(int32_t index, uint32_t id, SlotText&& text) {
  // A text made of "#" holds no payload: such a message is numeric from now on.
  const Kind kind = text.present() ? Kind::kText : Kind::kNumeric;
  const Prepared prepared = prepareFill(index, id, kind);
  Msp& target = prepared.slot.slot();
  target.id = id;
  target.text = std::move(text);
  target.inUse = 1;
  noteFilled(index, prepared, kind);
}

void Msa::clear() noexcept {
  slots_.clear();
  titles_.clear();
  if (count_ != 0) changes_.cleared = true;
  count_ = 0;
  topIndex_ = 0;
}

std::string Msa::consistencyError() const {
  if (topIndex_ < 0 || topIndex_ >= capacity()) return "topIndex out of the table";
  const std::string tableError = slots_.consistencyError();
  if (!tableError.empty()) return "slot table: " + tableError;
  int32_t inUse = 0;
  size_t indexed = 0;
  for (int32_t i = 0; i < capacity(); ++i) {
    const Msp& s = slot(i);
    auto at = [i](const char* what) { return what + (" at slot " + std::to_string(i)); };
    if (s.inUse != 0 && s.inUse != 1) return at("inUse neither 0 nor 1");
    if (slots_.inUse(i) != (s.inUse != 0)) return at("slot-use bit wrong");
    if (s.inUse == 0) {
      if (s.hasText()) return at("free slot without the no-text marker");
      continue;
    }
    ++inUse;
    if (i > topIndex_) return at("slot in use above topIndex");
    const SortedSlots* kind = slotsOf(s.id, s.kind());
    if (kind == nullptr || kind->firstFrom(i) != i)
      return at("slot missing from its title's index");
    if (titles_[s.titleEntry].id != s.id) return at("slot names a wrong title");
  }
  std::string error;
  titles_.forEach([&](TitleTable::Handle handle, const TitleTable::Title& title) {
    const uint32_t id = title.id;
    if (titles_.find(id) != handle) error = "title entry unreachable";
    for (const Kind k : {Kind::kNumeric, Kind::kText}) {
      // The posting order lists exactly the title's slots of the kind, oldest first.
      size_t listed = 0;
      int32_t older = -1;
      for (int32_t i = title.orderOf(k).oldest; i >= 0 && listed <= title.ofKind(k).size();
           older = i, i = slot(i).newerOfTitle, ++listed) {
        if (slot(i).inUse == 0 || slot(i).id != id || slot(i).kind() != k ||
            slot(i).olderOfTitle != older ||
            (older >= 0 && slot(older).sequence >= slot(i).sequence)) {
          error = "posting order names a wrong slot " + std::to_string(i);
        }
      }
      if (listed != title.ofKind(k).size() || title.orderOf(k).newest != older) {
        error = "posting order misses slots";
      }
    }
    for (const SortedSlots* kind : {&title.numeric, &title.text}) {
      indexed += kind->size();
      int32_t previous = -1;
      kind->forEach([&](int32_t i) {
        if (i <= previous) error = "title index out of order";
        previous = i;
        if (i < 0 || i >= capacity() || slot(i).inUse == 0 || slot(i).id != id ||
            slot(i).hasText() != (kind == &title.text)) {
          error = "title index names a wrong slot " + std::to_string(i);
        }
      });
    }
  });
  if (!error.empty()) return error;
  if (inUse != count_) return "count differs from the slots in use";
  if (indexed != static_cast<size_t>(inUse)) return "title index holds extra entries";
  return "";
}

}  // namespace postbox::internal
