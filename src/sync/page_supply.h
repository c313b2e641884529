// The table's next page, made ahead with the lock released: a post that fills the last free slots
// of the table asks for it (SlotTable::claimPageAhead, under the lock), the call that claimed it
// makes it once the lock is released, and hands it in under the lock. The post that then needs
// the page finds it ready, instead of holding up every other call while the system supplies the
// memory.
#ifndef POSTBOX_SYNC_PAGE_SUPPLY_H_
#define POSTBOX_SYNC_PAGE_SUPPLY_H_

#include "store/page_memory.h"
#include "store/slot_table.h"

namespace postbox::internal {

class PageSupply {
 public:
  explicit PageSupply(const PageMemory& pages) noexcept : pages_(pages) {}

  // Makes a page, with no lock held, and gives it to `handIn(page)`, which runs with the lock held
  // and returns the page when the table no longer wants it; that one is given back. A page that
  // cannot be made is simply not there: the post that needs one makes it itself.
  template <class HandIn>
  void supply(HandIn handIn) const noexcept {
    void* page = SlotTable::makePageAhead(pages_);
    if (page == nullptr) return;
    SlotTable::discardPageAhead(pages_, handIn(page));
  }

 private:
  const PageMemory& pages_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_PAGE_SUPPLY_H_
