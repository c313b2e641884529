/*
 * Makes pages of slots on demand, gives them back as they empty, and answers the searches that go
 * past the first page. A fill reaches this code when its page is missing or the table must grow; a
 * page's first use and last removal then update the summaries over the pages. A given-back page
 * leaves its parameters in the directory, and the page made later in its place takes them up
 * again. Page 0 stays out of the summaries, so loops over them start at page 1 and searches look
 * at page 0 separately.
 */
#include "slot_table.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace postbox::internal {
namespace {

// Rounds up: 4096 slots take one page, 4097 take two.
size_t pagesFor(int32_t capacity) {
  return (static_cast<size_t>(capacity) + SlotTable::kPageSlots - 1) / SlotTable::kPageSlots;
}

}  // namespace

const Msp SlotTable::kVacantSlot;
const size_t SlotTable::kPageBytes = sizeof(SlotTable::Page);

// The summaries are sized from directory_, which is declared, and so initialised, before them.
SlotTable::SlotTable(int32_t capacity, const PageMemory& memory)
    : memory_(memory),
      directory_(pagesFor(capacity)),
      capacity_(capacity),
      pagesWithUsed_(static_cast<int32_t>(directory_.size())),
      pagesWithFree_(static_cast<int32_t>(directory_.size())) {
  // A page not in memory counts as having free slots, so every page after the first starts in this
  // set.
  for (size_t p = 1; p < directory_.size(); ++p) pagesWithFree_.insert(static_cast<int32_t>(p));
}

SlotTable::~SlotTable() {
  for (const PageEntry& entry : directory_) {
    destroy(entry.page);
    destroy(entry.params);
  }
  destroy(pageAhead_);
}

// Touches no table state, only the memory passed in. The page is constructed in raw memory, so
// releasing it takes an explicit destructor call before the memory is freed.
void* SlotTable::makePageAhead(const PageMemory& memory) noexcept {
  void* page = memory.allocate(sizeof(Page));
  return page == nullptr ? nullptr : new (page) Page;
}

void SlotTable::discardPageAhead(const PageMemory& memory, void* page) noexcept {
  if (page == nullptr) return;
  static_cast<Page*>(page)->~Page();
  memory.free(page, sizeof(Page));
}

// Withdraws the pending request along with the page. A page already claimed and still being made
// can be handed in afterwards.
void SlotTable::dropPageAhead() noexcept {
  destroy(std::exchange(pageAhead_, nullptr));
  wantsPageAhead_ = false;
}

void SlotTable::destroy(Page* page) const noexcept {
  if (page == nullptr) return;
  page->~Page();
  memory_.free(page, sizeof(Page));
}

void SlotTable::destroy(Params* params) const noexcept {
  if (params != nullptr) memory_.free(params, sizeof(Params) * kPageSlots);
}

std::array<uint32_t, 3> SlotTable::paramsAt(int32_t index) const noexcept {
  const PageEntry& entry = directory_[pageOf(index)];
  if (entry.page != nullptr) {
    const Msp& slot = entry.page->slots[slotInPage(index)];
    return {slot.param1, slot.param2, slot.param3};
  }
  if (entry.params == nullptr) return {0, 0, 0};
  const Params& kept = entry.params[slotInPage(index)];
  return {kept.param1, kept.param2, kept.param3};
}

// Throws before it changes anything when the memory is refused. The kept parameters are copied but
// not released here: that is left to install(), so they survive if growth fails in between.
SlotTable::Page* SlotTable::makePage(size_t number) {
  Page* page = std::exchange(pageAhead_, nullptr);
  if (page == nullptr) {
    void* memory = memory_.allocate(sizeof(Page));
    if (memory == nullptr) throw std::bad_alloc();
    page = new (memory) Page;
  }
  // A queue past its first page is growing into new ones.
  wantsPageAhead_ = number > 0;
  // During growth `number` can lie just past the directory, where there are no parameters to take
  // up.
  if (number < directory_.size() && directory_[number].params != nullptr) {
    const Params* kept = directory_[number].params;
    for (size_t i = 0; i < static_cast<size_t>(kPageSlots); ++i) {
      page->slots[i].param1 = kept[i].param1;
      page->slots[i].param2 = kept[i].param2;
      page->slots[i].param3 = kept[i].param3;
    }
  }
  return page;
}

void SlotTable::install(size_t number, Page* page) noexcept {
  directory_[number].page = page;
  destroy(std::exchange(directory_[number].params, nullptr));
}

void SlotTable::makeReady(int32_t index) {
  const size_t number = pageOf(index);
  if (index < capacity_) {
    if (directory_[number].page == nullptr) install(number, makePage(number));
    return;
  }
  // Growth: everything is allocated before anything changes.
  const int64_t grown = static_cast<int64_t>(index) * 3 / 2;
  // The product is computed in 64 bits, since index * 3 can exceed 32. A table of 0 or 1 slots
  // cannot grow, because 1 * 3 / 2 is still 1; a table of 4096 grows to 6144.
  if (grown <= index || grown > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  const int32_t newCapacity = static_cast<int32_t>(grown);
  const size_t pages = pagesFor(newCapacity);
  Page* page = nullptr;
  // The new slot may fall on a page that exists already: a table of 5000 slots grows to 7500
  // within page 1.
  if (number >= directory_.size() || directory_[number].page == nullptr) page = makePage(number);
  try {
    SlotBits withUsed(static_cast<int32_t>(pages));
    SlotBits withFree(static_cast<int32_t>(pages));
    // Reserving here lets the resize in grow(), which is noexcept, run without allocating.
    directory_.reserve(pages);
    grow(newCapacity, std::move(withUsed), std::move(withFree));
  } catch (const std::bad_alloc&) {
    // The page is not in the directory yet, so nothing else would free it.
    destroy(page);
    throw;
  }
  // Comes after grow(), which may have just created this directory entry.
  if (page != nullptr) install(number, page);
}

// Fills the new, empty summaries from the pages themselves, as the old ones are sized for the old
// page count. A page about to be installed still counts as absent here, which gives the same bits
// as an empty one.
void SlotTable::grow(int32_t newCapacity, SlotBits&& withUsed, SlotBits&& withFree) noexcept {
  const size_t pages = pagesFor(newCapacity);
  directory_.resize(pages);
  for (size_t p = 1; p < pages; ++p) {
    const Page* present = directory_[p].page;
    if (present != nullptr && !present->empty()) withUsed.insert(static_cast<int32_t>(p));
    if (present == nullptr || present->wordsWithFree != 0) withFree.insert(static_cast<int32_t>(p));
  }
  pagesWithUsed_ = std::move(withUsed);
  pagesWithFree_ = std::move(withFree);
  capacity_ = newCapacity;
}

// Once in use, the page must stop being the kept one, or a lower page emptying later would give it
// back with messages in it.
void SlotTable::pageFilledFirstSlot(int32_t number) noexcept {
  pagesWithUsed_.insert(number);
  if (keptEmpty_ == number) keptEmpty_ = kNoPage;
}

void SlotTable::pageEmptied(int32_t number) noexcept {
  pagesWithUsed_.erase(number);
  // The lowest empty page is the one kept: posts fill the lowest free slots, so it is the next
  // page to be needed.
  if (keptEmpty_ == kNoPage) {
    keptEmpty_ = number;
  } else if (number < keptEmpty_) {
    // With page 5 kept, page 3 emptying gives back 5 and keeps 3. Had 3 been kept, 5 would go at
    // once.
    giveBack(std::exchange(keptEmpty_, number));
  } else {
    giveBack(number);
  }
}

// Requires a page in memory with no slot in use. The parameters are saved before the page is
// destroyed, and only if one of them is not zero, since paramsAt() reads zeros when neither page
// nor parameters are there.
void SlotTable::giveBack(int32_t number) noexcept {
  dropPageAhead();  // the queue shrinks
  PageEntry& entry = directory_[static_cast<size_t>(number)];
  const auto& slots = entry.page->slots;
  const bool keepsParams = std::any_of(slots.begin(), slots.end(), [](const Msp& slot) {
    return (slot.param1 | slot.param2 | slot.param3) != 0;
  });
  if (keepsParams) {
    // Without memory for the parameters the page stays in memory, as it was.
    void* memory = memory_.allocate(sizeof(Params) * kPageSlots);
    // The summaries still hold: the page is empty and listed as having free slots, so a later fill
    // uses it directly.
    if (memory == nullptr) return;
    entry.params = static_cast<Params*>(memory);
    for (size_t i = 0; i < static_cast<size_t>(kPageSlots); ++i) {
      entry.params[i] = Params{slots[i].param1, slots[i].param2, slots[i].param3};
    }
  }
  destroy(std::exchange(entry.page, nullptr));
}

// Called when page 0 is full. A page not in memory yields its first slot.
int32_t SlotTable::lowestFreeBeyondFirstPage() const noexcept {
  const int32_t number = pagesWithFree_.first();
  if (number < 0) return capacity_;
  const Page* page = directory_[static_cast<size_t>(number)].page;
  int32_t index = number * kPageSlots;
  if (page != nullptr) {
    const int32_t w = lowestBit(page->wordsWithFree);
    index += w * kWordBits + lowestBit(~page->used[static_cast<size_t>(w)]);
  }
  // The last page's slots beyond the table look free: none lies below a free slot of the table.
  return std::min(index, capacity_);
}

int32_t SlotTable::lastUsedBeforeWordOf(int32_t last) const noexcept {
  int32_t number = static_cast<int32_t>(pageOf(last));
  const Page* page = directory_[static_cast<size_t>(number)].page;
  if (page != nullptr) {
    // Keeps just the words below that of `last`, whose own word the caller has already searched.
    // For word 0 the mask is empty.
    const Word earlierWords = page->wordsWithUsed & ((Word{1} << wordOf(last)) - 1);
    if (earlierWords != 0) {
      const int32_t word = highestBit(earlierWords);
      return number * kPageSlots + word * kWordBits +
             highestBit(page->used[static_cast<size_t>(word)]);
    }
  }
  if (number == 0) return -1;
  number = pagesWithUsed_.lastBefore(number);
  if (number < 0) {
    // None in the summarised pages below: the first page's, if any.
    number = 0;
    page = directory_[0].page;
    if (page == nullptr || page->empty()) return -1;
  } else {
    page = directory_[static_cast<size_t>(number)].page;
  }
  // The page is known to have a slot in use here, so neither bit search gets a zero word, for
  // which its result is undefined.
  const int32_t word = highestBit(page->wordsWithUsed);
  return number * kPageSlots + word * kWordBits + highestBit(page->used[static_cast<size_t>(word)]);
}

void SlotTable::clear() noexcept {
  // Every page in memory is emptied; all but the first are given back.
  keptEmpty_ = kNoPage;
  // Needed even though giveBack() does the same, as no page is given back when just the first is
  // in memory.
  dropPageAhead();
  for (size_t p = directory_.size(); p-- > 0;) {
    Page* page = directory_[p].page;
    if (page == nullptr) continue;
    for (size_t w = 0; w < static_cast<size_t>(kPageWords); ++w) {
      // Each round clears the lowest set bit of a copy, so the loop visits the slots in use and
      // skips free ones. Freeing leaves their parameters in place for giveBack() to save.
      for (Word bits = page->used[w]; bits != 0; bits &= bits - 1) {
        page->slots[w * kWordBits + static_cast<size_t>(lowestBit(bits))].free();
      }
      page->used[w] = 0;
    }
    page->wordsWithUsed = 0;
    page->wordsWithFree = kFull;
    if (p == 0) continue;
    const int32_t number = static_cast<int32_t>(p);
    pagesWithUsed_.erase(number);
    pagesWithFree_.insert(number);
    giveBack(number);
  }
}

size_t SlotTable::pagesInMemory() const noexcept {
  return static_cast<size_t>(std::count_if(directory_.begin(), directory_.end(),
                                           [](const PageEntry& e) { return e.page != nullptr; })) +
         (pageAhead_ != nullptr ? 1 : 0);
}

size_t SlotTable::pagesKeepingParams() const noexcept {
  return static_cast<size_t>(std::count_if(directory_.begin(), directory_.end(),
                                           [](const PageEntry& e) { return e.params != nullptr; }));
}

// Checks from the bottom up: each page's words against its own summaries, then the page against
// the summaries over the pages, and last those summaries' own levels.
std::string SlotTable::consistencyError() const {
  if (directory_.size() != pagesFor(capacity_)) return "directory size differs from the table's";
  for (size_t p = 0; p < directory_.size(); ++p) {
    const int32_t number = static_cast<int32_t>(p);
    const auto at = [p](const char* what) { return what + (" at page " + std::to_string(p)); };
    const Page* page = directory_[p].page;
    const bool summarised = p != 0;
    if (page == nullptr) {
      if (summarised && (pagesWithUsed_.contains(number) || !pagesWithFree_.contains(number))) {
        return at("page not in memory summarised wrong");
      }
      continue;
    }
    if (directory_[p].params != nullptr) return at("page in memory keeps given-back parameters");
    int32_t slotsInUse = 0;
    for (size_t w = 0; w < static_cast<size_t>(kPageWords); ++w) {
      slotsInUse += __builtin_popcountll(page->used[w]);
      if (((page->wordsWithUsed >> w & 1) != 0) != (page->used[w] != 0)) {
        return at("words-with-used summary wrong");
      }
      if (((page->wordsWithFree >> w & 1) != 0) != (page->used[w] != kFull)) {
        return at("words-with-free summary wrong");
      }
    }
    if (!summarised) {
      if (pagesWithUsed_.contains(0) || pagesWithFree_.contains(0)) {
        return at("first page summarised");
      }
      continue;
    }
    if (pagesWithUsed_.contains(number) != (slotsInUse != 0)) {
      return at("pages-with-used summary wrong");
    }
    if (pagesWithFree_.contains(number) != (page->wordsWithFree != 0)) {
      return at("pages-with-free summary wrong");
    }
  }
  // An empty page that is not the kept one is no error, because giveBack() leaves it in memory
  // when the parameters cannot be saved.
  if (keptEmpty_ != kNoPage) {
    const Page* kept = directory_[static_cast<size_t>(keptEmpty_)].page;
    if (kept == nullptr || !kept->empty()) return "the page kept empty is not";
  }
  // The last page can extend past the capacity; its surplus slots must stay unused.
  for (int32_t i = capacity_; i < static_cast<int32_t>(directory_.size()) * kPageSlots; ++i) {
    if (inUse(i)) return "slot in use beyond the table at " + std::to_string(i);
  }
  const std::string error = pagesWithUsed_.consistencyError();
  return error.empty() ? pagesWithFree_.consistencyError() : error;
}

}  // namespace postbox::internal
