#include "sync/wake_policy.h"

#include <utility>

namespace postbox::internal {

void WakePolicy::list(Waiter& waiter, const Postbox& box) noexcept {
  switchesSeen_ = box.switches;
  waiter.listed = true;
  listed_.pushBack(waiter);
  ++listedCount_;
  noteAwaited();
}

void WakePolicy::arrived(Waiter& waiter) noexcept {
  if (waiter.chosen != Waiter::Chosen::kNot) onTheirWay_.remove(waiter);
}

void WakePolicy::leave(Waiter& waiter) noexcept {
  unlist(waiter);
  noteAwaited();
}

void WakePolicy::noteAwaited() noexcept {
  awaitedPosts_[0] = awaitedPosts_[1] = awaitedRemovals_ = awaitedRoom_ = 0;
  for (const Waiter* waiter = listed_.first(); waiter != nullptr; waiter = Listed::next(*waiter)) {
    const Want& want = waiter->want;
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

void WakePolicy::unlist(Waiter& waiter) noexcept {
  waiter.listed = false;
  listed_.remove(waiter);
  --listedCount_;
}

void WakePolicy::choose(Waiter& waiter) noexcept {
  unlist(waiter);
  chosen_.pushFront(waiter);
  ++chosenCount_;
}

void WakePolicy::chooseOnItsWay(Waiter& waiter, Waiter::Chosen why, uint32_t id,
                                Kind kind) noexcept {
  waiter.chosen = why;
  waiter.chosenId = id;
  waiter.chosenKind = kind;
  onTheirWay_.pushFront(waiter);
  choose(waiter);
}

void WakePolicy::chooseForPost(uint32_t id, Kind kind) noexcept {
  if ((awaitedPosts_[static_cast<int>(kind)] & bitOf(id)) == 0) return;
  for (const Waiter* chosen = onTheirWay_.first(); chosen != nullptr;
       chosen = OnTheirWay::next(*chosen)) {
    if (chosen->chosen == Waiter::Chosen::kForPost && chosen->chosenId == id &&
        chosen->chosenKind == kind) {
      return;
    }
  }
  for (Waiter* waiter = listed_.first(); waiter != nullptr; waiter = Listed::next(*waiter)) {
    const Want& want = waiter->want;
    if (want.event == Want::Event::kPostOf && want.wantsKind(kind) && want.names(id)) {
      chooseOnItsWay(*waiter, Waiter::Chosen::kForPost, id, kind);
      noteAwaited();
      return;
    }
  }
}

void WakePolicy::chooseForRoom(uint32_t id, const Postbox& box) noexcept {
  if ((awaitedRoom_ & bitOf(id)) == 0) return;
  const Bound* bound = box.queue.bounds().find(id);
  if (bound == nullptr) return;
  int64_t room = bound->limit == 0 ? INT64_MAX : int64_t{bound->limit} - box.queue.countOf(id);
  for (const Waiter* chosen = onTheirWay_.first(); chosen != nullptr;
       chosen = OnTheirWay::next(*chosen)) {
    if (chosen->chosen == Waiter::Chosen::kForRoom && chosen->chosenId == id) --room;
  }
  for (Waiter* waiter = listed_.first(); waiter != nullptr && room > 0;) {
    Waiter* next = Listed::next(*waiter);  // choosing takes it off the list
    if (waiter->want.event == Want::Event::kRoomIn && waiter->want.id == id) {
      chooseOnItsWay(*waiter, Waiter::Chosen::kForRoom, id, Kind::kNumeric);
      --room;
    }
    waiter = next;
  }
  noteAwaited();
}

void WakePolicy::passOn(Waiter& waiter, const Postbox& box) noexcept {
  const Waiter::Chosen why = std::exchange(waiter.chosen, Waiter::Chosen::kNot);
  if (why == Waiter::Chosen::kForRoom) chooseForRoom(waiter.chosenId, box);
  if (why == Waiter::Chosen::kForPost &&
      box.queue.highestOf(waiter.chosenId, waiter.chosenKind) >= 0) {
    chooseForPost(waiter.chosenId, waiter.chosenKind);
  }
}

void WakePolicy::chooseAll() noexcept {
  for (Waiter* waiter = listed_.first(); waiter != nullptr;) {
    Waiter* next = Listed::next(*waiter);  // choosing takes it off the list
    choose(*waiter);
    waiter = next;
  }
  noteAwaited();
}

void WakePolicy::afterChange(const Postbox& box) noexcept {
  if (listed_.empty()) {
    switchesSeen_ = box.switches;
    return;
  }
  const ChangeLog& log = box.queue.changes();
  const bool shutDownNow = !switchesSeen_.shutDown() && box.switches.shutDown();
  const bool takesMayResume =
      (switchesSeen_.takesBlocked() && !box.switches.takesBlocked()) || shutDownNow;
  const bool removalsConcerned =
      log.cleared || (log.removed && (awaitedRemovals_ & bitOf(log.removedId)) != 0);
  // A clear, a change of a bound and shutdown wake every waiting post: each looks again.
  const bool everyPostConcerned =
      awaitedRoom_ != 0 && (log.cleared || log.limitChanged || shutDownNow);
  if (takesMayResume || removalsConcerned || everyPostConcerned) {
    for (Waiter* waiter = listed_.first(); waiter != nullptr;) {
      Waiter* next = Listed::next(*waiter);  // choosing takes it off the list
      const Want& want = waiter->want;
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
      if (concerned) choose(*waiter);
      waiter = next;
    }
    noteAwaited();
  }
  if (log.posted && !takesMayResume) chooseForPost(log.postedId, log.postedKind);
  if (log.removed && !everyPostConcerned) chooseForRoom(log.removedId, box);
  switchesSeen_ = box.switches;
}

}  // namespace postbox::internal
