/*
 * Answers the queue record's slower questions and checks its rules. A lookup goes from an
 * identifier to its title entry, then to the messages of one kind, whose sorted slots give the
 * answer. When those are not kept, they are rebuilt from the posting order, and if memory runs out
 * the order itself is walked. Filling with text takes the same prepare, write, note path as a
 * numeric fill.
 */
#include "queue.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace postbox::internal {

Msa::Msa(const PageMemory& pages) : slots_(kInitialCapacity, pages) {}

int32_t Msa::firstIndexedOf(uint32_t id, int32_t from) const noexcept {
  const TitleTable::Handle handle = titles_.find(id);
  if (handle == TitleTable::kNone) return -1;
  const int32_t numeric = firstFrom(titles_[handle].numeric, from);
  const int32_t text = firstFrom(titles_[handle].text, from);
  if (numeric < 0) return text;
  // With numeric at 7 and text at 4 the answer is 4; a text of -1 means none, not a lower slot.
  return text < 0 || numeric < text ? numeric : text;
}

int32_t Msa::firstTextOf(uint32_t id, int32_t from) const noexcept {
  const TitleTable::OfKind* texts = messagesOf(id, Kind::kText);
  return texts == nullptr ? -1 : firstFrom(*texts, from);
}

// Const because a lookup may trigger it: only the index is rebuilt, never the messages. The
// posting order runs by age, so slots are copied and sorted first.
bool Msa::sortAgain(const TitleTable::OfKind& messages) const noexcept {
  try {
    std::vector<int32_t> listed;
    listed.reserve(static_cast<size_t>(messages.count));
    for (int32_t i = messages.order.oldest; i >= 0; i = slot(i).newerOfTitle) listed.push_back(i);
    std::sort(listed.begin(), listed.end());
    for (const int32_t index : listed) {
      messages.sorted.reserveOne();
      messages.sorted.insert(index);
    }
  } catch (const std::bad_alloc&) {
    // A failure can come midway through the inserts; a half-filled index must not remain while
    // sortedKept is false.
    messages.sorted.clear();
    return false;
  }
  messages.sortedKept = true;
  return true;
}

// Age says nothing about position, so the whole list is walked.
int32_t Msa::highestListed(const TitleTable::OfKind& messages) const noexcept {
  int32_t highest = -1;
  for (int32_t i = messages.order.oldest; i >= 0; i = slot(i).newerOfTitle) {
    highest = std::max(highest, i);
  }
  return highest;
}

int32_t Msa::firstListedFrom(const TitleTable::OfKind& messages, int32_t from) const noexcept {
  int32_t first = -1;
  for (int32_t i = messages.order.oldest; i >= 0; i = slot(i).newerOfTitle) {
    // For posting order 9, 3, 6 and `from` 4, first becomes 9, skips 3, and ends as 6.
    if (i >= from && (first < 0 || i < first)) first = i;
  }
  return first;
}

void Msa::fillText(int32_t index, uint32_t id, SlotText&& text) {
  // A text made of "#" holds no payload: such a message is numeric from now on.
  const Kind kind = text.present() ? Kind::kText : Kind::kNumeric;
  // Everything that can throw happens here, before the text is moved, so a failure leaves the
  // caller's text intact.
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
  // Tested before count_ is zeroed; clearing an empty queue logs no change.
  if (count_ != 0) changes_.cleared = true;
  count_ = 0;
  topIndex_ = 0;
}

std::string Msa::consistencyError() const {
  if (topIndex_ < 0 || topIndex_ >= capacity()) return "topIndex out of the table";
  const std::string tableError = slots_.consistencyError();
  if (!tableError.empty()) return "slot table: " + tableError;
  int32_t inUse = 0;
  size_t listedInAll = 0;
  for (int32_t i = 0; i < capacity(); ++i) {
    const Msp& s = slot(i);
    auto at = [i](const char* what) { return what + (" at slot " + std::to_string(i)); };
    if (s.inUse != 0 && s.inUse != 1) return at("inUse neither 0 nor 1");
    if (slots_.inUse(i) != (s.inUse != 0)) return at("slot-use bit wrong");
    if (s.inUse == 0) {
      // A numeric fill never writes the text, so it relies on this marker.
      if (s.hasText()) return at("free slot without the no-text marker");
      continue;
    }
    ++inUse;
    if (i > topIndex_) return at("slot in use above topIndex");
    const TitleTable::OfKind* messages = messagesOf(s.id, s.kind());
    // Slot i is in the index exactly when the lowest entry at or above i is i itself.
    if (messages == nullptr || (messages->sortedKept && messages->sorted.firstFrom(i) != i))
      return at("slot missing from its title's index");
    // release() trusts this handle without looking the title up.
    if (titles_[s.titleEntry].id != s.id) return at("slot names a wrong title");
  }
  std::string error;
  titles_.forEach([&](TitleTable::Handle handle, const TitleTable::Title& title) {
    const uint32_t id = title.id;
    if (titles_.find(id) != handle) error = "title entry unreachable";
    if (title.count != title.numeric.count + title.text.count) error = "title count wrong";
    for (const Kind k : {Kind::kNumeric, Kind::kText}) {
      // The posting order lists exactly the title's slots of the kind, oldest first.
      size_t listed = 0;
      int32_t older = -1;
      const TitleTable::OfKind& messages = title.ofKind(k);
      // The bound on `listed` ends the walk even if the links form a loop: with count 3 it stops
      // after four steps.
      for (int32_t i = messages.order.oldest;
           i >= 0 && listed <= static_cast<size_t>(messages.count);
           older = i, i = slot(i).newerOfTitle, ++listed) {
        if (slot(i).inUse == 0 || slot(i).id != id || slot(i).kind() != k ||
            slot(i).olderOfTitle != older ||
            (older >= 0 && slot(older).sequence >= slot(i).sequence)) {
          error = "posting order names a wrong slot " + std::to_string(i);
        }
      }
      // `older` is now the last slot visited, or -1 for an empty list, and must be the newest.
      if (listed != static_cast<size_t>(messages.count) || messages.order.newest != older) {
        error = "posting order misses slots";
      }
      listedInAll += listed;
      if (!messages.sortedKept) {
        if (!messages.sorted.empty()) error = "title index kept while not in use";
        continue;
      }
      if (messages.sorted.size() != listed) error = "title index holds extra entries";
      int32_t previous = -1;
      messages.sorted.forEach([&](int32_t i) {
        if (i <= previous) error = "title index out of order";
        previous = i;
        if (i < 0 || i >= capacity() || slot(i).inUse == 0 || slot(i).id != id ||
            slot(i).kind() != k) {
          error = "title index names a wrong slot " + std::to_string(i);
        }
      });
    }
  });
  if (!error.empty()) return error;
  if (inUse != count_) return "count differs from the slots in use";
  // Equal totals show that no slot is listed twice.
  if (listedInAll != static_cast<size_t>(inUse)) return "posting orders hold extra entries";
  return "";
}

}  // namespace postbox::internal
