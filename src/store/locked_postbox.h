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
    std::lock_guard<std::mutex> guard(mutex_);
    return operation(box_);
  }

 private:
  std::mutex mutex_;
  Postbox box_;
};

}  // namespace postbox

#endif  // POSTBOX_STORE_LOCKED_POSTBOX_H_
