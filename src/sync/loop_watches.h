// The watches for event loops: each owns a signal (platform::makeLoopSignal) that is set exactly
// while a message (of either kind, or of the one it watches for) of one of its titles is queued
// and takes are not blocked, and after shutdown. The postbox keeps them up to date from each
// call's change log, once per change of state: it holds its lock around every call here.
#ifndef POSTBOX_SYNC_LOOP_WATCHES_H_
#define POSTBOX_SYNC_LOOP_WATCHES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "store/queue.h"

namespace postbox::internal {

class LoopWatches {
 public:
  // What a watch watches for: a message of either kind, or of one kind only.
  struct WatchedKind {
    bool either = true;
    Kind kind = Kind::kNumeric;  // when not either
    bool accepts(Kind posted) const noexcept { return either || kind == posted; }
  };

  LoopWatches() = default;
  // Closes the signals of the watches left.
  ~LoopWatches() { closeAll(); }
  LoopWatches(const LoopWatches&) = delete;
  LoopWatches& operator=(const LoopWatches&) = delete;

  // Takes `signal` as a new watch over `ids` for messages of `kind`, set at once if `box` holds
  // such a message; returns its number (> 0), or 0 when memory ran out (and then the caller still
  // owns the signal). Numbers are not used again.
  int32_t start(std::vector<uint32_t> ids, intptr_t signal, WatchedKind kind,
                const Postbox& box) noexcept;
  // Ends watch `number` and returns its signal, for the caller to close; -1 for an unknown watch.
  intptr_t end(int32_t number) noexcept;
  // The signal of watch `number`, or -1.
  intptr_t signalOf(int32_t number) const noexcept;

  // Whether the changes logged in `box` may change a watch's readiness: only a title's first
  // message, the removal of its last, a clear and the switches can, and with a watch of one kind
  // any post or removal; other changes cost a call a look at the log alone.
  bool concerned(const Postbox& box) const noexcept {
    if (live_ == 0) return false;
    const ChangeLog& log = box.queue.changes();
    return log.titleStarted || log.titleEmptied || log.cleared || box.switches != switchesSeen_ ||
           (liveOfOneKind_ != 0 && (log.posted || log.removed));
  }
  // Sets or clears the signals of the watches that the changes logged in `box` concern.
  void update(const Postbox& box) noexcept;

  // In a child process after fork(): closes the child's copies of the signals (the parent keeps
  // its own) and forgets every watch.
  void forgetInChild() noexcept {
    closeAll();
    watches_.clear();
    live_ = liveOfOneKind_ = 0;
  }

 private:
  struct Watch {
    std::vector<uint32_t> ids;
    intptr_t signal;
    WatchedKind kind;
    bool ready = false;
  };
  // Whether the watch's signal should be set now.
  static bool readyIn(const Watch& watch, const Postbox& box) noexcept;
  void closeAll() noexcept;

  // Watch n is watches_[n - 1], null once ended.
  std::vector<std::unique_ptr<Watch>> watches_;
  int32_t live_ = 0;
  int32_t liveOfOneKind_ = 0;  // of them, those of one kind
  Switches switchesSeen_;      // the switches as the watches last saw them
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_LOOP_WATCHES_H_
