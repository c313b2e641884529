// Where the slot table's pages come from. The library takes them straight from the system, so
// that the memory of a page given back goes back to it (a heap keeps a block freed in its middle);
// the heap is the default, for tests and tools.
#ifndef POSTBOX_STORE_PAGE_MEMORY_H_
#define POSTBOX_STORE_PAGE_MEMORY_H_

#include <cstddef>

namespace postbox::internal {

struct PageMemory {
  // `bytes` of memory aligned for any object, or null when none is to be had.
  void* (*allocate)(size_t bytes) noexcept;
  void (*free)(void* memory, size_t bytes) noexcept;
};

// Pages from operator new.
const PageMemory& heapPages() noexcept;

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_PAGE_MEMORY_H_
