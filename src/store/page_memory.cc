/*
 * Supplies page memory from operator new, turning its std::bad_alloc into the null that PageMemory
 * promises, because neither function may throw.
 */
#include "page_memory.h"

#include <new>

namespace postbox::internal {

const PageMemory& heapPages() noexcept {
  static constexpr PageMemory kHeap = {
      [](size_t bytes) noexcept -> void* {
        try {
          return ::operator new(bytes);
        } catch (const std::bad_alloc&) {
          return nullptr;
        }
      },
      [](void* memory, size_t) noexcept { ::operator delete(memory); }};
  return kHeap;
}

}  // namespace postbox::internal
