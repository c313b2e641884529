// The collision report: titles that reduce to the identifier of a different title named before.
// Titles are only identifiers to the queue, so two that collide share their messages; this is
// how a host finds out.
#ifndef POSTBOX_OPS_COLLISIONS_H_
#define POSTBOX_OPS_COLLISIONS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/mutex.h"
#include "sync/thread_annotations.h"

namespace postbox::internal {

class CollisionWatch {
 public:
  using Report = void (*)(uint32_t id, const char* title, const char* earlierTitle);

  // What it remembers is bounded: at most kMaxSpellings spellings in all, each at most
  // kMaxTitleBytes long (A-Z folded). A longer title is neither remembered nor reported; once the
  // bound is reached, new identifiers and spellings are no longer remembered, so they are not
  // reported either.
  static constexpr size_t kMaxSpellings = 4096;
  static constexpr size_t kMaxTitleBytes = 1024;

  // Starts reporting to `report`, or, with null, stops and forgets every title.
  void setReport(Report report) noexcept EXCLUDES(mutex_);

  // The one test a call makes when no report is set.
  bool active() const noexcept { return active_.load(std::memory_order_acquire); }

  // Remembers `title`'s spelling, or reports it when its identifier `id` (what makeMsgId made of
  // it) was first named with another one it has not reported before. The report is called with no
  // lock of the library held, so it may call back into the library.
  void note(const char* title, uint32_t id) noexcept EXCLUDES(mutex_);

  // Around fork(): the child must not inherit the watch's mutex held by another thread.
  void holdForFork() noexcept ACQUIRE(mutex_) { mutex_.lock(); }
  void releaseAfterFork() noexcept RELEASE(mutex_) { mutex_.unlock(); }

 private:
  std::atomic<bool> active_{false};
  Mutex mutex_;
  Report report_ GUARDED_BY(mutex_) = nullptr;
  // Each identifier's spellings, the first one first.
  std::unordered_map<uint32_t, std::vector<std::string>> spellings_ GUARDED_BY(mutex_);
  size_t remembered_ GUARDED_BY(mutex_) = 0;
};

}  // namespace postbox::internal

#endif  // POSTBOX_OPS_COLLISIONS_H_
