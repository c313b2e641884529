// A postbox behind one lock: what the exported functions share.
#ifndef POSTBOX_STORE_LOCKED_POSTBOX_H_
#define POSTBOX_STORE_LOCKED_POSTBOX_H_

#include <mutex>

#include "store/queue.h"

namespace postbox {

class LockedPostbox {
 public:
  // Runs `operation(postbox)` with the lock held and returns its result.
  template <class Operation>
  auto run(Operation operation) {
    lock();
    struct Unlock {
      std::mutex& mutex;
      ~Unlock() { mutex.unlock(); }
    } unlock{mutex_};
    return operation(box_);
  }

 private:
  // Every operation holds the lock for well under a microsecond, so a thread that finds it taken
  // first retries for about that long: going to sleep and being woken costs far more, and under
  // contention it would make the lock pass between threads only through the scheduler.
  void lock() {
    for (int attempt = 0; attempt < kSpins; ++attempt) {
      if (mutex_.try_lock()) return;
      for (int pause = 0; pause < (1 << (attempt < 6 ? attempt : 6)); ++pause) relax();
    }
    mutex_.lock();
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  static constexpr int kSpins = 16;

  std::mutex mutex_;
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
