#include "sync/loop_watches.h"

#include <new>
#include <utility>

#include "platform/platform.h"

namespace postbox::internal {

int32_t LoopWatches::start(std::vector<uint32_t> ids, intptr_t signal, WatchedKind kind,
                           const Postbox& box) noexcept {
  if (watches_.size() >= static_cast<size_t>(INT32_MAX)) return 0;
  try {
    watches_.push_back(std::make_unique<Watch>(Watch{std::move(ids), signal, kind}));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (live_++ == 0) switchesSeen_ = box.switches;
  if (!kind.either) ++liveOfOneKind_;
  Watch& watch = *watches_.back();
  watch.ready = readyIn(watch, box);
  if (watch.ready) platform::setLoopSignal(watch.signal, true);
  return static_cast<int32_t>(watches_.size());
}

intptr_t LoopWatches::end(int32_t number) noexcept {
  if (number < 1 || static_cast<size_t>(number) > watches_.size()) return -1;
  const std::unique_ptr<Watch> ended = std::move(watches_[static_cast<size_t>(number) - 1]);
  if (ended == nullptr) return -1;
  --live_;
  if (!ended->kind.either) --liveOfOneKind_;
  return ended->signal;
}

intptr_t LoopWatches::signalOf(int32_t number) const noexcept {
  if (number < 1 || static_cast<size_t>(number) > watches_.size()) return -1;
  const std::unique_ptr<Watch>& watch = watches_[static_cast<size_t>(number) - 1];
  return watch == nullptr ? -1 : watch->signal;
}

bool LoopWatches::readyIn(const Watch& watch, const Postbox& box) noexcept {
  if (box.switches.shutDown()) return true;  // so that a loop wakes and sees its takes fail
  if (box.switches.takesBlocked()) return false;
  for (const uint32_t id : watch.ids) {
    if (watch.kind.either ? box.queue.holds(id) : box.queue.highestOf(id, watch.kind.kind) >= 0) {
      return true;
    }
  }
  return false;
}

void LoopWatches::update(const Postbox& box) noexcept {
  if (!concerned(box)) return;
  const ChangeLog& log = box.queue.changes();
  const bool switchesChanged = box.switches != switchesSeen_;
  switchesSeen_ = box.switches;
  for (std::unique_ptr<Watch>& watch : watches_) {
    if (watch == nullptr) continue;
    // A title's first message (of the kind) can only make a watch ready, and its last one's
    // removal only make it not ready.
    bool changes = switchesChanged || log.cleared;
    for (size_t i = 0; !changes && i < watch->ids.size(); ++i) {
      const uint32_t id = watch->ids[i];
      if (watch->kind.either) {
        changes = (log.titleStarted && log.postedId == id && !watch->ready) ||
                  (log.titleEmptied && log.removedId == id && watch->ready);
      } else {
        changes = (log.posted && log.postedId == id && watch->kind.accepts(log.postedKind) &&
                   !watch->ready) ||
                  (log.removed && log.removedId == id && watch->ready);
      }
    }
    if (!changes) continue;
    const bool ready = readyIn(*watch, box);
    if (ready != watch->ready) {
      watch->ready = ready;
      platform::setLoopSignal(watch->signal, ready);
    }
  }
}

void LoopWatches::closeAll() noexcept {
  for (std::unique_ptr<Watch>& watch : watches_) {
    if (watch != nullptr) platform::closeLoopSignal(watch->signal);
  }
}

}  // namespace postbox::internal
