// What the queue's memory costs: heap bytes in use before and after queueing 100 000 numeric
// messages of 100 titles, split into the slot pages and the indexes; and what one slot holds.
// (The library itself takes its pages straight from the system; here they come from the heap,
// so that glibc's statistics count them. bench/growth.cc measures the resident set.)
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ops/operations.h"

namespace {

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks, and the ones mapped on their own
}

}  // namespace

int main() {
  using postbox::internal::Msp;
  using postbox::internal::SlotTable;
  constexpr int kMessages = 100000;
  constexpr int kTitles = 100;
  std::vector<std::string> titles;
  for (int i = 0; i < kTitles; ++i) titles.push_back("other " + std::to_string(i));

  const size_t before = heapInUse();
  auto* box = new postbox::internal::Postbox;
  for (int i = 0; i < kMessages; ++i) {
    postbox::internal::post(*box, titles[static_cast<size_t>(i % kTitles)].c_str(), 0, 0, 0);
  }
  const size_t total = heapInUse() - before;
  const size_t pages = box->queue.table().pagesInMemory();
  const size_t pageBytes = pages * SlotTable::kPageBytes;
  const size_t indexes = total - sizeof(postbox::internal::Postbox) - pageBytes;
  std::printf("memory at %d messages of %d titles (capacity %d):\n", kMessages, kTitles,
              box->queue.capacity());
  std::printf("  a slot %zu bytes; %zu pages of %d slots in memory, %.1f bytes per slot\n",
              sizeof(Msp), pages, SlotTable::kPageSlots,
              static_cast<double>(SlotTable::kPageBytes) / SlotTable::kPageSlots);
  std::printf("  indexes %.1f bytes per queued message\n",
              static_cast<double>(indexes) / kMessages);
  std::printf("  in all %.1f bytes per queued message\n", static_cast<double>(total) / kMessages);
  delete box;
  return 0;
}
