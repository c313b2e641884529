#include "sync/locked_postbox.h"

namespace postbox::internal {

void LockedPostbox::startSleeping(Sleeper& sleeper) noexcept {
  // What was logged before is not the sleeper's concern: every change made while another thread
  // slept was handled when its call ended, and the sleeper's own attempt changed nothing.
  box_.queue.forgetChanges();
  switchesSeen_ = box_.switches;
  sleeper.next = sleepers_;
  if (sleepers_ != nullptr) sleepers_->previous = &sleeper;
  sleepers_ = &sleeper;
  ++sleeping_;
  noteAwaited();
}

void LockedPostbox::stopSleeping(Sleeper& sleeper) noexcept {
  if (sleeper.previous != nullptr) {
    sleeper.previous->next = sleeper.next;
  } else {
    sleepers_ = sleeper.next;
  }
  if (sleeper.next != nullptr) sleeper.next->previous = sleeper.previous;
  --sleeping_;
  noteAwaited();
}

void LockedPostbox::noteAwaited() noexcept {
  awaitedPosts_[0] = awaitedPosts_[1] = awaitedRemovals_ = 0;
  for (const Sleeper* sleeper = sleepers_; sleeper != nullptr; sleeper = sleeper->next) {
    const Want& want = sleeper->want;
    uint64_t& awaited = want.event == Want::Event::kPostOf
                            ? awaitedPosts_[static_cast<int>(want.kind)]
                            : awaitedRemovals_;
    for (const uint32_t id : want) awaited |= bitOf(id);
  }
}

void LockedPostbox::wakeThoseConcerned() noexcept {
  const ChangeLog& log = box_.queue.changes();
  const bool takesMayResume = (switchesSeen_.takesBlocked() && !box_.switches.takesBlocked()) ||
                              (!switchesSeen_.shutDown() && box_.switches.shutDown());
  const bool mayConcernAny = takesMayResume || log.cleared ||
                             (log.posted && (awaitedPosts_[static_cast<int>(log.postedKind)] &
                                             bitOf(log.postedId)) != 0) ||
                             (log.removed && (awaitedRemovals_ & bitOf(log.removedId)) != 0);
  for (Sleeper* sleeper = mayConcernAny ? sleepers_ : nullptr; sleeper != nullptr;
       sleeper = sleeper->next) {
    const Want& want = sleeper->want;
    const bool concerned = want.event == Want::Event::kPostOf
                               ? takesMayResume || (log.posted && log.postedKind == want.kind &&
                                                    want.names(log.postedId))
                               : log.cleared || (log.removed && want.names(log.removedId));
    if (concerned) {
      sleeper->wakeUp.notify_one();
      ++wakeUpsSent_;
    }
  }
  box_.queue.forgetChanges();
  switchesSeen_ = box_.switches;
}

}  // namespace postbox::internal
