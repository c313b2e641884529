// A plain mutex that the thread-safety analysis knows as a lock, for state beside the queue (the
// standard library's mutex carries no annotations).
#ifndef POSTBOX_SYNC_MUTEX_H_
#define POSTBOX_SYNC_MUTEX_H_

#include <mutex>

#include "sync/thread_annotations.h"

namespace postbox::internal {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_MUTEX_H_
