/*
 * Remembers, for each identifier, the case-folded spellings of the titles named with it, and calls
 * the host's function when a further spelling turns up. Lookup and bookkeeping run under one
 * mutex; the call itself comes after, on local copies.
 */
#include "ops/collisions.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace postbox::internal {

void CollisionWatch::setReport(Report report) noexcept {
  MutexLock guard(mutex_);
  report_ = report;
  if (report == nullptr) {
    // Swapping with a temporary frees the bucket array too, which clear() may keep.
    std::unordered_map<uint32_t, std::vector<std::string>>().swap(spellings_);
    remembered_ = 0;
  }
  active_.store(report != nullptr, std::memory_order_release);
}

void CollisionWatch::note(const char* title, uint32_t id) noexcept {
  if (title == nullptr) return;
  // Reading stops one byte past the limit: 1024 bytes pass, while 1025 or more give 1025 and are
  // rejected.
  const size_t length = strnlen(title, kMaxTitleBytes + 1);
  if (length > kMaxTitleBytes) return;
  Report report = nullptr;
  std::string earlier;
  try {
    std::string spelling(title, length);
    // Only A-Z fold, as in the identifier.
    std::transform(spelling.begin(), spelling.end(), spelling.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    MutexLock guard(mutex_);
    // active() is read without the mutex, so the report may have been cleared since.
    if (report_ == nullptr) return;
    const auto found = spellings_.find(id);
    if (found == spellings_.end()) {
      if (remembered_ < kMaxSpellings) {
        spellings_[id].push_back(std::move(spelling));
        ++remembered_;
      }
      return;
    }
    std::vector<std::string>& known = found->second;
    if (std::find(known.begin(), known.end(), spelling) != known.end()) return;
    if (remembered_ >= kMaxSpellings) return;
    // Copied under the lock, because a concurrent setReport(nullptr) may free the stored string.
    earlier = known.front();
    known.push_back(std::move(spelling));
    ++remembered_;
    report = report_;
  } catch (const std::bad_alloc&) {
    return;  // nothing remembered, nothing reported
  }
  // The guard ended with the try block. `title` goes out as given, `earlier` folded.
  report(id, title, earlier.c_str());
}

}  // namespace postbox::internal
