#include "sync/waiters_inside.h"

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// The calling thread's count, and the identity of the table it is in (a process may hold several
// tables, one after another at the same address: the library's, and the tests'). No constructor
// or destructor, so a thread that ends has nothing of ours to run, and leaves its count at 0.
struct ThreadsCount {
  uint64_t table;
  void* count;
};
thread_local ThreadsCount theThreadsCount = {0, nullptr};

std::atomic<uint64_t> theNextTable{1};

}  // namespace

uint64_t WaitersInside::identity() noexcept {
  uint64_t known = identity_.load(std::memory_order_acquire);
  if (known != 0) return known;
  const uint64_t fresh = theNextTable.fetch_add(1, std::memory_order_relaxed);
  return identity_.compare_exchange_strong(known, fresh, std::memory_order_acq_rel) ? fresh : known;
}

WaitersInside::Count& WaitersInside::countOfThisThread() noexcept {
  const uint64_t table = identity();
  if (theThreadsCount.table != table) {
    const size_t given = countsGiven_.fetch_add(1, std::memory_order_relaxed);
    theThreadsCount.table = table;
    theThreadsCount.count = given < ownLimit_ ? &own_[given] : &shared_;
  }
  return *static_cast<Count*>(theThreadsCount.count);
}

void WaitersInside::beginUnload() noexcept {
  unloadBegan_.store(true);
  if (barrierOnAll_) {
    platform::barrierOnAllThreads();
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

bool WaitersInside::anyInside() const noexcept {
  const size_t given = countsGiven_.load(std::memory_order_acquire);
  for (size_t i = 0; i < given && i < ownLimit_; ++i) {
    if (own_[i].value.load(std::memory_order_acquire) != 0) return true;
  }
  return shared_.value.load(std::memory_order_acquire) != 0;
}

void WaitersInside::forgetOtherThreadsInChild() noexcept {
  const void* mine = theThreadsCount.table == identity() ? theThreadsCount.count : nullptr;
  for (Count& count : own_) {
    if (&count != mine) count.value.store(0, std::memory_order_relaxed);
  }
  // What the forking thread added to the shared count cannot be told apart: it stays.
  if (mine != &shared_) shared_.value.store(0, std::memory_order_relaxed);
}

}  // namespace postbox::internal
