#include "sync/wake_policy.h"

#include <algorithm>
#include <new>
#include <utility>

namespace postbox::internal {

WakePolicy::Waiter::Waiter(const Want& wanted) noexcept : want(wanted) {
  onItsWay.waiter = this;
  if (want.ids != nullptr) {
    manyEntries.reset(new (std::nothrow) WaitEntry[want.idCount]);
    if (manyEntries == nullptr) {
      entryCount = 0;
      return;
    }
    entries = manyEntries.get();
  }
  entryCount = static_cast<size_t>(want.end() - want.begin());
  for (size_t i = 0; i < entryCount; ++i) {
    entries[i].id = want.begin()[i];
    entries[i].waiter = this;
  }
  // A title listed twice is waited for once.
  const auto byId = [](const WaitEntry& a, const WaitEntry& b) { return a.id < b.id; };
  const auto sameId = [](const WaitEntry& a, const WaitEntry& b) { return a.id == b.id; };
  std::sort(entries, entries + entryCount, byId);
  entryCount = static_cast<size_t>(std::unique(entries, entries + entryCount, sameId) - entries);
}

void WakePolicy::list(Waiter& waiter, const Postbox& box) noexcept {
  switchesSeen_ = box.switches;
  waiter.listed = true;
  listed_[indexOf(waiter.want.event)].pushBack(waiter);
  for (size_t i = 0; i < waiter.entryCount; ++i) waits_.insert(waiter.entries[i]);
  ++listedCount_;
}

void WakePolicy::arrived(Waiter& waiter) noexcept {
  if (waiter.chosen != Waiter::Chosen::kNot) onTheirWay_.remove(waiter.onItsWay);
}

void WakePolicy::unlist(Waiter& waiter) noexcept {
  waiter.listed = false;
  listed_[indexOf(waiter.want.event)].remove(waiter);
  for (size_t i = 0; i < waiter.entryCount; ++i) waits_.remove(waiter.entries[i]);
  --listedCount_;
}

void WakePolicy::countWaitersOf(uint32_t id, int32_t* forPosts, int32_t* forRoom) const noexcept {
  *forPosts = *forRoom = 0;
  for (const IndexEntry* entry = waits_.firstOf(id); entry != nullptr;
       entry = waits_.nextOf(*entry)) {
    const Want::Event event = waiterOf(*entry)->want.event;
    if (event == Want::Event::kPostOf) ++*forPosts;
    if (event == Want::Event::kRoomIn) ++*forRoom;
  }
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
  waiter.onItsWay.id = id;
  onTheirWay_.insert(waiter.onItsWay);
  choose(waiter);
}

void WakePolicy::chooseForPost(uint32_t id, Kind kind) noexcept {
  const IndexEntry* first = waits_.firstOf(id);
  if (first == nullptr) return;
  for (const IndexEntry* entry = onTheirWay_.firstOf(id); entry != nullptr;
       entry = onTheirWay_.nextOf(*entry)) {
    const Waiter* chosen = waiterOf(*entry);
    if (chosen->chosen == Waiter::Chosen::kForPost && chosen->chosenKind == kind) return;
  }
  for (const IndexEntry* entry = first; entry != nullptr; entry = waits_.nextOf(*entry)) {
    Waiter& waiter = *waiterOf(*entry);
    if (waiter.want.event == Want::Event::kPostOf && waiter.want.wantsKind(kind)) {
      chooseOnItsWay(waiter, Waiter::Chosen::kForPost, id, kind);
      return;
    }
  }
}

void WakePolicy::chooseForRoom(uint32_t id, const Postbox& box) noexcept {
  const IndexEntry* first = waits_.firstOf(id);
  if (first == nullptr) return;
  const Bound* bound = box.queue.bounds().find(id);
  if (bound == nullptr) return;
  int64_t room = bound->limit == 0 ? INT64_MAX : int64_t{bound->limit} - box.queue.countOf(id);
  for (const IndexEntry* entry = onTheirWay_.firstOf(id); entry != nullptr;
       entry = onTheirWay_.nextOf(*entry)) {
    if (waiterOf(*entry)->chosen == Waiter::Chosen::kForRoom) --room;
  }
  for (const IndexEntry* entry = first; entry != nullptr && room > 0;) {
    const IndexEntry* next = waits_.nextOf(*entry);  // choosing takes it out of the index
    Waiter& waiter = *waiterOf(*entry);
    if (waiter.want.event == Want::Event::kRoomIn) {
      chooseOnItsWay(waiter, Waiter::Chosen::kForRoom, id, Kind::kNumeric);
      --room;
    }
    entry = next;
  }
}

void WakePolicy::chooseEvery(Want::Event event) noexcept {
  Listed& listed = listed_[indexOf(event)];
  while (!listed.empty()) choose(*listed.first());
}

void WakePolicy::chooseRemovalWaitsOf(uint32_t id) noexcept {
  for (const IndexEntry* entry = waits_.firstOf(id); entry != nullptr;) {
    const IndexEntry* next = waits_.nextOf(*entry);  // choosing takes it out of the index
    Waiter& waiter = *waiterOf(*entry);
    if (waiter.want.event == Want::Event::kRemovalOf) choose(waiter);
    entry = next;
  }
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
  for (const Want::Event event :
       {Want::Event::kPostOf, Want::Event::kRemovalOf, Want::Event::kRoomIn}) {
    chooseEvery(event);
  }
}

void WakePolicy::afterChange(const Postbox& box) noexcept {
  if (listedCount_ == 0) {
    switchesSeen_ = box.switches;
    return;
  }
  const ChangeLog& log = box.queue.changes();
  const bool shutDownNow = !switchesSeen_.shutDown() && box.switches.shutDown();
  const bool takesMayResume =
      (switchesSeen_.takesBlocked() && !box.switches.takesBlocked()) || shutDownNow;
  // A clear, a change of a bound and shutdown wake every waiting post: each looks again.
  const bool everyPostConcerned = log.cleared || log.limitChanged || shutDownNow;
  if (takesMayResume) chooseEvery(Want::Event::kPostOf);
  if (log.cleared) {
    chooseEvery(Want::Event::kRemovalOf);
  } else if (log.removed) {
    chooseRemovalWaitsOf(log.removedId);
  }
  if (everyPostConcerned) chooseEvery(Want::Event::kRoomIn);
  if (log.posted && !takesMayResume) chooseForPost(log.postedId, log.postedKind);
  if (log.removed && !everyPostConcerned) chooseForRoom(log.removedId, box);
  switchesSeen_ = box.switches;
}

}  // namespace postbox::internal
