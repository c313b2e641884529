#include "sync/wake_policy.h"

#include <algorithm>
#include <new>
#include <utility>

namespace postbox::internal {

void WakePolicy::Waiter::makeEntries() noexcept {
  if (want.idCount > kInlineEntries) {
    manyEntries.reset(new (std::nothrow) WaitEntry[want.idCount]);
    if (manyEntries == nullptr) {
      entryCount = 0;
      return;
    }
    entries = manyEntries.get();
  }
  entryCount = want.idCount;
  for (size_t i = 0; i < entryCount; ++i) {
    entries[i].id = want.ids[i];
    entries[i].waiter = this;
  }
  // A title listed twice is waited for once.
  if (entryCount == 2) {  // a pool's job and stop titles: no sort for them
    if (entries[0].id == entries[1].id) entryCount = 1;
    return;
  }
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
  if (waiter.chosen != Waiter::Chosen::kNot) waits_.remove(waiter.onItsWay);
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
    const Waiter* waiter = listedWaiterOf(*entry);
    if (waiter == nullptr) continue;
    if (waiter->want.event == Want::Event::kPostOf) ++*forPosts;
    if (waiter->want.event == Want::Event::kRoomIn) ++*forRoom;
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
  waits_.insertFirst(waiter.onItsWay);
  choose(waiter);
}

void WakePolicy::chooseForPost(uint32_t id, Kind kind) noexcept {
  // The first listed waiter that wants it, unless one chosen for it is on its way: the marks
  // come first, so the walk ends at the waiter chosen.
  for (const IndexEntry* entry = waits_.firstOf(id); entry != nullptr;
       entry = waits_.nextOf(*entry)) {
    Waiter& waiter = *waiterOf(*entry);
    if (listedWaiterOf(*entry) == nullptr) {
      if (waiter.chosen == Waiter::Chosen::kForPost && waiter.chosenKind == kind) return;
    } else if (waiter.want.event == Want::Event::kPostOf && waiter.want.wantsKind(kind)) {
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
  // The marks of those on their way, first.
  const IndexEntry* entry = first;
  for (; entry != nullptr && listedWaiterOf(*entry) == nullptr; entry = waits_.nextOf(*entry)) {
    if (waiterOf(*entry)->chosen == Waiter::Chosen::kForRoom) --room;
  }
  while (entry != nullptr && room > 0) {
    const IndexEntry* next = waits_.nextOf(*entry);  // choosing takes it out of the index
    Waiter* waiter = listedWaiterOf(*entry);
    if (waiter != nullptr && waiter->want.event == Want::Event::kRoomIn) {
      chooseOnItsWay(*waiter, Waiter::Chosen::kForRoom, id, Kind::kNumeric);
      --room;
    }
    entry = next;
  }
}

void WakePolicy::chooseEvery(Want::Event event) noexcept {
  Listed& listed = listed_[indexOf(event)];
  while (!listed.empty()) choose(*listed.first());
}

template <class Concerned>
void WakePolicy::chooseListedOf(uint32_t id, Concerned concerned) noexcept {
  for (const IndexEntry* entry = waits_.firstOf(id); entry != nullptr;) {
    const IndexEntry* next = waits_.nextOf(*entry);  // choosing takes it out of the index
    Waiter* waiter = listedWaiterOf(*entry);
    if (waiter != nullptr && concerned(*waiter)) choose(*waiter);
    entry = next;
  }
}

void WakePolicy::chooseTakesOfAllDrained(const Postbox& box) noexcept {
  Listed& takes = listed_[indexOf(Want::Event::kPostOf)];
  for (Waiter* waiter = takes.first(); waiter != nullptr;) {
    Waiter* next = Listed::next(*waiter);  // choosing takes it off the list
    const Want& want = waiter->want;
    if (std::all_of(want.begin(), want.end(), [&](uint32_t id) {
          return box.queue.closedAndDrained(id, want.kind, want.eitherKind);
        })) {
      choose(*waiter);
    }
    waiter = next;
  }
}

void WakePolicy::passOn(Waiter& waiter, const Postbox& box) noexcept {
  const Waiter::Chosen why = std::exchange(waiter.chosen, Waiter::Chosen::kNot);
  if (why == Waiter::Chosen::kForRoom) chooseForRoom(waiter.chosenId, box);
  if (why == Waiter::Chosen::kForPost &&
      box.queue.holdsOfKind(waiter.chosenId, waiter.chosenKind)) {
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
  } else if (log.removed && !listed(Want::Event::kRemovalOf).empty()) {
    chooseListedOf(log.removedId, [](const Waiter& waiter) {
      return waiter.want.event == Want::Event::kRemovalOf;
    });
  }
  if (everyPostConcerned) chooseEvery(Want::Event::kRoomIn);
  // Most changes concern one kind of waiter at most: the others' lists are not even looked into.
  if (log.posted && !takesMayResume && !listed(Want::Event::kPostOf).empty()) {
    chooseForPost(log.postedId, log.postedKind);
  }
  if (log.removed && !everyPostConcerned && !listed(Want::Event::kRoomIn).empty()) {
    chooseForRoom(log.removedId, box);
  }
  if (log.cleared && !box.queue.bounds().empty()) chooseTakesOfAllDrained(box);
  // A title closed: its waiting takes and posts look again, and leave if nothing can come.
  if (log.closedChanged && box.queue.closed(log.closedChangedId)) {
    chooseListedOf(log.closedChangedId, [](const Waiter& waiter) {
      return waiter.want.event != Want::Event::kRemovalOf;
    });
  }
  // The last message of a kind taken from a closed title: the takes that wait for it leave.
  if (log.removed && !listed(Want::Event::kPostOf).empty() && box.queue.closed(log.removedId)) {
    chooseListedOf(log.removedId, [&](const Waiter& waiter) {
      return waiter.want.event == Want::Event::kPostOf &&
             box.queue.closedAndDrained(log.removedId, waiter.want.kind, waiter.want.eitherKind);
    });
  }
  switchesSeen_ = box.switches;
}

}  // namespace postbox::internal
