// The table of slots, and which of them are in use. Slots live in pages of kPageSlots, reached
// through a directory, so that growth adds pages and never moves a slot. A page is made when a
// slot of it is first filled. The first page then stays; any other is given back once all of its
// slots are free again, except the lowest such page, which is kept so that a queue that swings
// across a page boundary does not make and free a page over and over. Which slots are in use is a
// bit per slot in each page, with summaries per page and over the pages after the first (which is
// looked at directly, so that a small queue never touches them), that find the lowest free slot
// and the last slot in use below an index in a few word operations at any size.
#ifndef POSTBOX_STORE_SLOT_TABLE_H_
#define POSTBOX_STORE_SLOT_TABLE_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "page_memory.h"
#include "slot.h"
#include "slot_bits.h"

namespace postbox::internal {

class SlotTable {
 public:
  static constexpr int kPageBits = 12;
  static constexpr int32_t kPageSlots = int32_t{1} << kPageBits;
  class Ref;
  // What one page takes: its slots and its bits of which are in use.
  static const size_t kPageBytes;

  // A table of `capacity` free slots, whose pages will come from `memory`. No page is made yet.
  SlotTable(int32_t capacity, const PageMemory& memory);
  SlotTable(const SlotTable&) = delete;
  SlotTable& operator=(const SlotTable&) = delete;
  ~SlotTable();

  int32_t capacity() const noexcept { return capacity_; }

  // Slot `index`, 0 <= index < capacity(). A slot of a page not in memory reads as a new slot,
  // except for its parameters (see paramsAt).
  const Msp& operator[](int32_t index) const noexcept {
    const Page* page = directory_[pageOf(index)].page;
    return page == nullptr ? kVacantSlot : page->slots[slotInPage(index)];
  }
  // The slots from `index` (below capacity()) to the end of its page or of the table: a pointer
  // to slot `index`, and their number in *length. Null when the page is not in memory (all free).
  const Msp* slotsFrom(int32_t index, int32_t* length) const noexcept {
    const Page* page = directory_[pageOf(index)].page;
    if (page == nullptr) return nullptr;
    *length = std::min(kPageSlots - static_cast<int32_t>(slotInPage(index)), capacity_ - index);
    return &page->slots[slotInPage(index)];
  }
  // Requires: the slot's page is in memory, as it is for a slot in use or one just prepared.
  Msp& mutableSlot(int32_t index) noexcept {
    return directory_[pageOf(index)].page->slots[slotInPage(index)];
  }
  // The parameters that slot `index` holds, in use or free, its page in memory or given back.
  std::array<uint32_t, 3> paramsAt(int32_t index) const noexcept;

  // Makes slot `index` ready to be filled, and returns it: when `index` is capacity() the table
  // first grows to index * 1.5 slots, and the slot's page is made when it is not in memory.
  // Throws std::bad_alloc, and then nothing changed.
  Ref prepare(int32_t index);
  // Slot `index` with its page. Requires: the page is in memory, as for a slot in use.
  Ref refTo(int32_t index) noexcept;

  bool inUse(int32_t index) const noexcept {
    const Page* page = directory_[pageOf(index)].page;
    return page != nullptr && (page->used[wordOf(index)] & bitOf(index)) != 0;
  }
  // Requires: the slot was prepared and is free.
  void markUsed(Ref slot) noexcept;
  // Requires: the slot is in use and was freed (Msp::free). May give its page back, so no
  // reference into the page may be used afterwards.
  void markFree(Ref slot) noexcept;

  // The lowest free slot, or capacity() when every slot is in use.
  int32_t lowestFree() const noexcept {
    // A queue of fewer messages than a page has a free slot in the first page: the summary over
    // the pages need not be asked.
    const Page* first = directory_[0].page;
    if (first == nullptr) return 0;
    if (first->wordsWithFree == 0) return lowestFreeBeyondFirstPage();
    const int32_t w = lowestBit(first->wordsWithFree);
    const int32_t index = w * kWordBits + lowestBit(~first->used[static_cast<size_t>(w)]);
    return index < capacity_ ? index : capacity_;  // slots past the table's end look free
  }
  // The highest slot in use below `before`, or -1.
  int32_t lastUsedBefore(int32_t before) const noexcept {
    const int32_t last = (before < capacity_ ? before : capacity_) - 1;
    if (last < 0) return -1;
    // The common case: one in the same word, up to `last`.
    const Page* page = directory_[pageOf(last)].page;
    if (page != nullptr) {
      const Word upTo = page->used[wordOf(last)] << (kWordBits - 1 - bitInWord(last));
      if (upTo != 0) return last - __builtin_clzll(upTo);
    }
    return lastUsedBeforeWordOf(last);
  }

  // Frees every slot in use (their texts are released) and gives back every page but the first.
  void clear() noexcept;

  // ---- A page made ahead ----
  // A queue that grows into new pages needs one every kPageSlots posts, and making one (the
  // system's first touch of its memory) takes tens of microseconds. So once a fill has made a
  // page, the table asks for the next one made ahead: claimPageAhead() says whether to make it
  // (once), makePageAhead() makes it with no lock held, and takePageAhead() hands it in; the fill
  // that needs a page then finds it ready. Given back on a clear and when a page is given back.
  // Called at the end of every call: it writes the flag only when set, so that the line it shares
  // with the table's directory stays unwritten, in every thread's cache, between calls.
  bool wantsPageAhead() const noexcept { return wantsPageAhead_; }
  bool claimPageAhead() noexcept {
    if (!wantsPageAhead_) return false;
    wantsPageAhead_ = false;
    return true;
  }
  // A page from `memory` (the table's), or null when the memory is refused. Opaque to the caller.
  static void* makePageAhead(const PageMemory& memory) noexcept;
  // Takes `page` when the table has none made ahead; else returns it, for discardPageAhead().
  void* takePageAhead(void* page) noexcept {
    if (pageAhead_ != nullptr) return page;
    pageAhead_ = static_cast<Page*>(page);
    return nullptr;
  }
  static void discardPageAhead(const PageMemory& memory, void* page) noexcept;

  // Pages in memory (the one made ahead too), and pages given back that keep parameters. For
  // tests and measurements.
  size_t pagesInMemory() const noexcept;
  size_t pagesKeepingParams() const noexcept;

  // Empty when the summaries agree with the bits of the slots; else the first disagreement. For
  // tests: it walks every page.
  std::string consistencyError() const;

 private:
  using Word = uint64_t;
  static constexpr int32_t kWordBits = 64;
  static constexpr int32_t kPageWords = kPageSlots / kWordBits;  // the words of a page: 64
  static_assert(kPageWords == 64, "a page's words are summarised in one word");
  static constexpr Word kFull = ~Word{0};
  static constexpr int32_t kNoPage = -1;

  // The summaries come first: with the first words of bits they make one cache line, which is
  // all of the page's bits that a queue of a few hundred messages reads and writes.
  struct Page {
    Word wordsWithUsed = 0;               // bit w: used[w] is not 0
    Word wordsWithFree = kFull;           // bit w: used[w] is not full
    std::array<Word, kPageWords> used{};  // a bit per slot in use
    std::array<Msp, kPageSlots> slots;
    bool empty() const noexcept { return wordsWithUsed == 0; }
  };
  // The parameters of a given-back page's slots: a free slot keeps them, and a text message
  // posted into it later reports them.
  struct Params {
    uint32_t param1;
    uint32_t param2;
    uint32_t param3;
  };
  struct PageEntry {
    Page* page = nullptr;      // null while not in memory
    Params* params = nullptr;  // kPageSlots of them while given back with a parameter not 0
  };

  static const Msp kVacantSlot;

  static size_t pageOf(int32_t index) noexcept { return static_cast<size_t>(index) >> kPageBits; }
  static size_t slotInPage(int32_t index) noexcept {
    return static_cast<size_t>(index) & (kPageSlots - 1);
  }
  static size_t wordOf(int32_t index) noexcept { return slotInPage(index) / kWordBits; }
  static int32_t bitInWord(int32_t index) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(index) % kWordBits);
  }
  static Word bitOf(int32_t index) noexcept { return Word{1} << bitInWord(index); }
  static int32_t highestBit(Word word) noexcept { return 63 - __builtin_clzll(word); }
  static int32_t lowestBit(Word word) noexcept { return __builtin_ctzll(word); }

  int32_t lowestFreeBeyondFirstPage() const noexcept;
  // The highest slot in use below the word of `last`.
  int32_t lastUsedBeforeWordOf(int32_t last) const noexcept;
  // The out-of-line part of prepare().
  void makeReady(int32_t index);
  // Takes in the summaries made for `newCapacity` slots; the directory has room for its pages.
  void grow(int32_t newCapacity, SlotBits&& withUsed, SlotBits&& withFree) noexcept;
  // The page made anew for page number `number` (the one made ahead, if any), with the
  // parameters it kept. Throws.
  Page* makePage(size_t number);
  // Puts `page` in memory as page `number`, forgetting the parameters it kept.
  void install(size_t number, Page* page) noexcept;
  void destroy(Page* page) const noexcept;
  void destroy(Params* params) const noexcept;
  // A page after the first got its first slot in use, or had its last freed: the summaries over
  // the pages, and the page kept empty or given back. Out of line even under link-time
  // optimisation, so that markUsed() and markFree() stay small enough to inline everywhere.
  [[gnu::noinline]] void pageFilledFirstSlot(int32_t number) noexcept;
  [[gnu::noinline]] void pageEmptied(int32_t number) noexcept;
  void giveBack(int32_t number) noexcept;
  void dropPageAhead() noexcept;

  const PageMemory& memory_;
  std::vector<PageEntry> directory_;
  int32_t capacity_;
  // Over the pages after the first: those with a slot in use, and those with a free slot (the
  // ones not in memory included).
  SlotBits pagesWithUsed_;
  SlotBits pagesWithFree_;
  int32_t keptEmpty_ = kNoPage;  // the empty page after the first kept in memory
  Page* pageAhead_ = nullptr;
  bool wantsPageAhead_ = false;
};

// A slot of a page in memory, found once for the several steps of a fill or a removal.
class SlotTable::Ref {
 public:
  Msp& slot() const noexcept { return page_->slots[slotInPage(index_)]; }

 private:
  friend class SlotTable;
  Ref(Page* page, int32_t index) noexcept : page_(page), index_(index) {}

  Page* page_;
  int32_t index_;
};

inline SlotTable::Ref SlotTable::refTo(int32_t index) noexcept {
  return Ref(directory_[pageOf(index)].page, index);
}

inline SlotTable::Ref SlotTable::prepare(int32_t index) {
  if (index < capacity_) {
    Page* page = directory_[pageOf(index)].page;
    if (page != nullptr) return Ref(page, index);
  }
  makeReady(index);
  return refTo(index);
}

inline void SlotTable::markUsed(Ref slot) noexcept {
  Page& page = *slot.page_;
  const size_t w = wordOf(slot.index_);
  const Word before = page.used[w];
  const Word after = before | bitOf(slot.index_);
  page.used[w] = after;
  // The summaries change only when the word stops being empty or becomes full; those over the
  // pages only when the page does, and never for the first page.
  const int32_t number = static_cast<int32_t>(pageOf(slot.index_));
  if (before == 0) {
    if (page.empty() && number != 0) pageFilledFirstSlot(number);
    page.wordsWithUsed |= Word{1} << w;
  }
  if (after == kFull) {
    page.wordsWithFree &= ~(Word{1} << w);
    if (page.wordsWithFree == 0 && number != 0) pagesWithFree_.erase(number);
  }
}

inline void SlotTable::markFree(Ref slot) noexcept {
  Page& page = *slot.page_;
  const size_t w = wordOf(slot.index_);
  const Word before = page.used[w];
  const Word after = before & ~bitOf(slot.index_);
  page.used[w] = after;
  const int32_t number = static_cast<int32_t>(pageOf(slot.index_));
  if (before == kFull) {
    if (page.wordsWithFree == 0 && number != 0) pagesWithFree_.insert(number);
    page.wordsWithFree |= Word{1} << w;
  }
  if (after == 0) {
    page.wordsWithUsed &= ~(Word{1} << w);
    if (page.empty() && number != 0) pageEmptied(number);  // may give the page back: the last step
  }
}

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SLOT_TABLE_H_
