// The two switches of the library: the block on ordinary takes, which can be lifted, and the
// shutdown, which cannot.
#ifndef POSTBOX_STORE_SWITCHES_H_
#define POSTBOX_STORE_SWITCHES_H_

#include <cstdint>

namespace postbox::internal {

class Switches {
 public:
  bool takesBlocked() const noexcept { return takesBlocked_ != 0; }
  bool shutDown() const noexcept { return shutdownFlag_; }

  // Blocks do not count: one unblock ends them all.
  void blockTakes() noexcept { takesBlocked_ = 1; }
  void unblockTakes() noexcept { takesBlocked_ = 0; }
  // For good: nothing switches it back.
  void shutdown() noexcept { shutdownFlag_ = true; }

  bool operator==(const Switches& other) const noexcept {
    return takesBlocked() == other.takesBlocked() && shutDown() == other.shutDown();
  }
  bool operator!=(const Switches& other) const noexcept { return !(*this == other); }

 private:
  int32_t takesBlocked_ = 0;  // 1 while ordinary takes are blocked
  bool shutdownFlag_ = false;
};

}  // namespace postbox::internal

#endif  // POSTBOX_STORE_SWITCHES_H_
