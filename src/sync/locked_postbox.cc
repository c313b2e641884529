#include "sync/locked_postbox.h"

#include <cstdint>
#include <new>
#include <utility>

#include "platform/platform.h"

namespace postbox::internal {
namespace {

// A thread about to sleep in a waiting take first looks for its wake-up for about as long as the
// lock's spin: a producer's next post often comes that soon, and a sleeper woken in the system
// costs both threads far more. Waits for room or for a delivery do not: a consumer makes room at
// its own pace, well after that.
constexpr std::chrono::nanoseconds kSpinBeforeSleeping{2000};

}  // namespace

void LockedPostbox::startSleeping(Sleeper& sleeper) noexcept {
  // What was logged before is not the sleeper's concern: every change made while another thread
  // slept was handled when its call ended, and the sleeper's own attempt changed nothing.
  box_.queue.forgetChanges();
  switchesSeen_ = box_.switches;
  sleeper.listed = true;
  sleeper.next = nullptr;
  sleeper.previous = lastSleeper_;
  if (lastSleeper_ != nullptr) {
    lastSleeper_->next = &sleeper;
  } else {
    sleepers_ = &sleeper;
  }
  lastSleeper_ = &sleeper;
  ++sleeping_;
  noteAwaited();
}

void LockedPostbox::sleepUntilWoken(Sleeper& sleeper, uint32_t signalled,
                                    Clock::time_point deadline) noexcept {
  std::atomic<uint32_t>& word = sleeper.signals;
  const auto stillWaiting = [&] {
    return Sleeper::countOf(word.load(std::memory_order_acquire)) == signalled;
  };
  // A wake-up that comes while it spins costs the waker no call into the system.
  const Clock::time_point spinUntil = sleeper.want.event == Want::Event::kPostOf
                                          ? std::min(Clock::now() + kSpinBeforeSleeping, deadline)
                                          : Clock::time_point::min();
  while (stillWaiting()) {
    if (Clock::now() >= spinUntil) break;
    relax();
  }
  while (stillWaiting()) {
    std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max();
    if (deadline != kNoDeadline) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return;
      timeout = deadline - now;
    }
    // Marked as asleep in the same word as its signals: a waker sees the mark, or the sleeper
    // sees the signal.
    uint32_t awake = signalled * Sleeper::kOneSignal;
    if (!word.compare_exchange_strong(awake, awake | Sleeper::kAsleep) &&
        Sleeper::countOf(awake) != signalled) {
      return;
    }
    platform::waitOnWord(word, signalled * Sleeper::kOneSignal | Sleeper::kAsleep, timeout);
  }
}

bool LockedPostbox::finishSleeping(Sleeper& sleeper) noexcept {
  if (sleeper.chosen != Sleeper::Chosen::kNot) {  // it is on its way, and has arrived
    Sleeper** link = &onTheirWay_;
    while (*link != &sleeper) link = &(*link)->nextOnItsWay;
    *link = sleeper.nextOnItsWay;
  }
  if (sleeper.listed) {  // it timed out, and nobody chose it meanwhile
    unlist(sleeper);
    noteAwaited();
    return false;
  }
  // It timed out as another call chose it, and that call's signal is still on its way.
  for (uint32_t signalled = 0;
       (signalled = Sleeper::countOf(sleeper.signals.load(std::memory_order_acquire))) !=
       sleeper.wakeUpsOwed;) {
    lock_.unlock();
    sleepUntilWoken(sleeper, signalled, kNoDeadline);
    lock_.lock();
  }
  return true;
}

void LockedPostbox::noteAwaited() noexcept {
  awaitedPosts_[0] = awaitedPosts_[1] = awaitedRemovals_ = awaitedRoom_ = 0;
  for (const Sleeper* sleeper = sleepers_; sleeper != nullptr; sleeper = sleeper->next) {
    const Want& want = sleeper->want;
    uint64_t bits = 0;
    for (const uint32_t id : want) bits |= bitOf(id);
    switch (want.event) {
      case Want::Event::kPostOf:
        if (want.wantsKind(Kind::kNumeric)) awaitedPosts_[static_cast<int>(Kind::kNumeric)] |= bits;
        if (want.wantsKind(Kind::kText)) awaitedPosts_[static_cast<int>(Kind::kText)] |= bits;
        break;
      case Want::Event::kRemovalOf:
        awaitedRemovals_ |= bits;
        break;
      case Want::Event::kRoomIn:
        awaitedRoom_ |= bits;
        break;
    }
  }
}

void LockedPostbox::unlist(Sleeper& sleeper) noexcept {
  sleeper.listed = false;
  if (sleeper.previous != nullptr) {
    sleeper.previous->next = sleeper.next;
  } else {
    sleepers_ = sleeper.next;
  }
  if (sleeper.next != nullptr) {
    sleeper.next->previous = sleeper.previous;
  } else {
    lastSleeper_ = sleeper.previous;
  }
  --sleeping_;
}

void LockedPostbox::choose(Sleeper& sleeper) noexcept {
  unlist(sleeper);
  ++sleeper.wakeUpsOwed;
  sleeper.nextToWake = toWake_;
  toWake_ = &sleeper;
  ++wakeUpsSent_;
}

void LockedPostbox::chooseOnItsWay(Sleeper& sleeper, Sleeper::Chosen why, uint32_t id,
                                   Kind kind) noexcept {
  sleeper.chosen = why;
  sleeper.chosenId = id;
  sleeper.chosenKind = kind;
  sleeper.nextOnItsWay = onTheirWay_;
  onTheirWay_ = &sleeper;
  choose(sleeper);
}

void LockedPostbox::chooseForPost(uint32_t id, Kind kind) noexcept {
  if ((awaitedPosts_[static_cast<int>(kind)] & bitOf(id)) == 0) return;
  for (const Sleeper* chosen = onTheirWay_; chosen != nullptr; chosen = chosen->nextOnItsWay) {
    if (chosen->chosen == Sleeper::Chosen::kForPost && chosen->chosenId == id &&
        chosen->chosenKind == kind) {
      return;
    }
  }
  for (Sleeper* sleeper = sleepers_; sleeper != nullptr; sleeper = sleeper->next) {
    const Want& want = sleeper->want;
    if (want.event == Want::Event::kPostOf && want.wantsKind(kind) && want.names(id)) {
      chooseOnItsWay(*sleeper, Sleeper::Chosen::kForPost, id, kind);
      noteAwaited();
      return;
    }
  }
}

void LockedPostbox::chooseForRoom(uint32_t id) noexcept {
  if ((awaitedRoom_ & bitOf(id)) == 0) return;
  const Bound* bound = static_cast<const Bounds&>(box_.queue.bounds()).find(id);
  if (bound == nullptr) return;
  int64_t room = bound->limit == 0 ? INT64_MAX : int64_t{bound->limit} - box_.queue.countOf(id);
  for (const Sleeper* chosen = onTheirWay_; chosen != nullptr; chosen = chosen->nextOnItsWay) {
    if (chosen->chosen == Sleeper::Chosen::kForRoom && chosen->chosenId == id) --room;
  }
  for (Sleeper* sleeper = sleepers_; sleeper != nullptr && room > 0;) {
    Sleeper* next = sleeper->next;  // choosing takes it off the list
    if (sleeper->want.event == Want::Event::kRoomIn && sleeper->want.id == id) {
      chooseOnItsWay(*sleeper, Sleeper::Chosen::kForRoom, id, Kind::kNumeric);
      --room;
    }
    sleeper = next;
  }
  noteAwaited();
}

void LockedPostbox::passOnWakeUp(Sleeper& sleeper) noexcept {
  const Sleeper::Chosen why = std::exchange(sleeper.chosen, Sleeper::Chosen::kNot);
  if (why == Sleeper::Chosen::kForRoom) chooseForRoom(sleeper.chosenId);
  if (why == Sleeper::Chosen::kForPost &&
      box_.queue.highestOf(sleeper.chosenId, sleeper.chosenKind) >= 0) {
    chooseForPost(sleeper.chosenId, sleeper.chosenKind);
  }
}

int32_t LockedPostbox::startLoopWatch(std::vector<uint32_t> ids, intptr_t signal,
                                      WatchedKind kind) noexcept {
  ReadGuard guard(*this);
  forgetUnreadChanges();
  return loopWatches_.start(std::move(ids), signal, kind, box_);
}

bool LockedPostbox::endLoopWatch(int32_t number) noexcept {
  intptr_t signal = -1;
  {
    ReadGuard guard(*this);
    signal = loopWatches_.end(number);
  }
  if (signal == -1) return false;
  platform::closeLoopSignal(signal);
  return true;
}

intptr_t LockedPostbox::loopSignalOf(int32_t number) noexcept {
  ReadGuard guard(*this);
  return loopWatches_.signalOf(number);
}

void LockedPostbox::noteChanges() noexcept {
  const ChangeLog& log = box_.queue.changes();
  loopWatches_.update(box_);
  for (DeliveryWatch* watch = deliveryWatches_; watch != nullptr; watch = watch->next_) {
    if (log.cleared || (log.posted && log.postedId == watch->id_) ||
        (log.removed && log.removedId == watch->id_)) {
      watch->queued_.store(box_.queue.holds(watch->id_), std::memory_order_release);
    }
  }
  if (sleepers_ != nullptr) chooseSleepers(log);
  box_.queue.forgetChanges();
}

void LockedPostbox::chooseSleepers(const ChangeLog& log) noexcept {
  const bool shutDownNow = !switchesSeen_.shutDown() && box_.switches.shutDown();
  const bool takesMayResume =
      (switchesSeen_.takesBlocked() && !box_.switches.takesBlocked()) || shutDownNow;
  const bool removalsConcerned =
      log.cleared || (log.removed && (awaitedRemovals_ & bitOf(log.removedId)) != 0);
  // A clear, a change of a bound and shutdown wake every waiting post: each looks again.
  const bool everyPostConcerned =
      awaitedRoom_ != 0 && (log.cleared || log.limitChanged || shutDownNow);
  if (takesMayResume || removalsConcerned || everyPostConcerned) {
    for (Sleeper* sleeper = sleepers_; sleeper != nullptr;) {
      Sleeper* next = sleeper->next;  // choosing takes it off the list
      const Want& want = sleeper->want;
      bool concerned = false;
      switch (want.event) {
        case Want::Event::kPostOf:
          concerned = takesMayResume;
          break;
        case Want::Event::kRemovalOf:
          concerned = log.cleared || (log.removed && want.names(log.removedId));
          break;
        case Want::Event::kRoomIn:
          concerned = everyPostConcerned;
          break;
      }
      if (concerned) choose(*sleeper);
      sleeper = next;
    }
    noteAwaited();
  }
  if (log.posted && !takesMayResume) chooseForPost(log.postedId, log.postedKind);
  if (log.removed && !everyPostConcerned) chooseForRoom(log.removedId);
  switchesSeen_ = box_.switches;
}

void LockedPostbox::endWaitsForUnload() noexcept {
  lock_.lock();
  unloading_ = true;
  for (Sleeper* sleeper = sleepers_; sleeper != nullptr;) {
    Sleeper* next = sleeper->next;  // choosing takes it off the list
    choose(*sleeper);
    sleeper = next;
  }
  noteAwaited();
  finishChange();
}

void LockedPostbox::signal(Sleeper* chain) noexcept {
  while (chain != nullptr) {
    // Once signalled, the sleeper may leave and its record end: read on before, and wake it by
    // address.
    Sleeper* next = chain->nextToWake;
    std::atomic<uint32_t>& word = chain->signals;
    uint32_t before = word.load(std::memory_order_relaxed);
    while (
        !word.compare_exchange_weak(before, (before + Sleeper::kOneSignal) & ~Sleeper::kAsleep)) {
    }
    if ((before & Sleeper::kAsleep) != 0) platform::wakeOneOnWord(&word);
    chain = next;
  }
}

void LockedPostbox::supplyPageAhead() noexcept {
  void* page = SlotTable::makePageAhead(pages_);
  if (page == nullptr) return;
  {
    ReadGuard guard(*this);  // a page made ahead is nothing a waiter waits for
    page = box_.queue.takePageAhead(page);
  }
  SlotTable::discardPageAhead(pages_, page);
}

LockedPostbox::DeliveryWatch::DeliveryWatch(LockedPostbox& owner, uint32_t id)
    : owner_(owner), id_(id) {
  ReadGuard guard(owner_);
  owner_.startDeliveryWatch(*this);
}

LockedPostbox::DeliveryWatch::~DeliveryWatch() {
  ReadGuard guard(owner_);
  owner_.stopDeliveryWatch(*this);
}

void LockedPostbox::startDeliveryWatch(DeliveryWatch& watch) noexcept {
  forgetUnreadChanges();
  watch.queued_.store(box_.queue.holds(watch.id_), std::memory_order_relaxed);
  watch.next_ = deliveryWatches_;
  deliveryWatches_ = &watch;
}

void LockedPostbox::stopDeliveryWatch(DeliveryWatch& watch) noexcept {
  DeliveryWatch** link = &deliveryWatches_;
  while (*link != &watch) link = &(*link)->next_;
  *link = watch.next_;
}

}  // namespace postbox::internal
