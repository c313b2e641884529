// What the queue's indexes cost in memory: heap bytes in use before and after queueing 100 000
// messages of 100 titles, less the slot table itself; and what remembering posting order adds to
// each slot.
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
  const size_t slotTable =
      static_cast<size_t>(box->queue.capacity()) * sizeof(postbox::internal::Msp);
  const size_t indexes = total - sizeof(postbox::internal::Postbox) - slotTable;
  std::printf("memory at %d messages of %d titles, %d slots of %zu bytes:\n", kMessages, kTitles,
              box->queue.capacity(), sizeof(postbox::internal::Msp));
  std::printf("  indexes %.1f bytes per slot, %.1f per queued message\n",
              static_cast<double>(indexes) / box->queue.capacity(),
              static_cast<double>(indexes) / kMessages);
  std::printf("  in all %.1f bytes per queued message\n", static_cast<double>(total) / kMessages);
  // The posting order lives in the slots themselves: a sequence and two links.
  constexpr size_t kPostingOrder = sizeof(postbox::internal::Msp::sequence) +
                                   sizeof(postbox::internal::Msp::olderOfTitle) +
                                   sizeof(postbox::internal::Msp::newerOfTitle);
  std::printf("  posting order %zu bytes per slot (in the slot, counted above)\n", kPostingOrder);
  delete box;
  return 0;
}
