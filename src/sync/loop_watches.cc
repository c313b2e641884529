/*
 * Keeps the signals of event loops in step with the queue and its switches. Each title of a watch
 * is one entry, owned by the watch and also found through an index shared by the watches, so a
 * logged change leads straight to the entries it touches. Readiness flows one way: refresh() reads
 * the queue, setReadiness() adjusts the watch's list and counts, and signalReadiness() turns these
 * and the switches into the signal. A refresh alone leaves the signal stale, so a caller that
 * keeps the watch must follow it with signalReadiness().
 */
#include "sync/loop_watches.h"

#include <new>
#include <utility>

#include "platform/platform.h"

namespace postbox::internal {

int32_t LoopWatches::start(const std::vector<uint32_t>& ids, intptr_t signal, WatchedKind kind,
                           const Postbox& box) noexcept {
  if (lastNumber_ == INT32_MAX) return 0;
  std::unique_ptr<Watch> made;
  try {
    made = std::make_unique<Watch>();
    made->signal = signal;
    made->kind = kind;
    made->entries.reserve(ids.size());
    for (const uint32_t id : ids) {
      // A repeated identifier gets one entry: 7, 7, 9 makes two.
      if (entryOf(*made, id) == nullptr) addEntry(*made, id, box);
    }
    // The map's node is allocated here, while failure can still be undone; filling it in below
    // cannot throw.
    watches_.emplace(lastNumber_ + 1, nullptr);
  } catch (const std::bad_alloc&) {
    // The shared index points at these entries, so they must leave it before the watch is
    // destroyed.
    if (made != nullptr) {
      while (!made->entries.empty()) removeEntry(*made, *made->entries.back());
    }
    return 0;
  }
  // The size counts the new watch already. With no watches update() returns early and
  // switchesSeen_ grows stale; a later switch back to the stale value would then go unnoticed.
  if (watches_.size() == 1) switchesSeen_ = box.switches;
  if (!kind.either) ++liveOfOneKind_;
  Watch& watch = *made;
  watches_[++lastNumber_] = std::move(made);
  signalReadiness(watch, box);
  return lastNumber_;
}

intptr_t LoopWatches::end(int32_t number) noexcept {
  Watch* watch = find(number);
  if (watch == nullptr) return -1;
  while (!watch->entries.empty()) removeEntry(*watch, *watch->entries.back());
  if (!watch->kind.either) --liveOfOneKind_;
  const intptr_t signal = watch->signal;
  watches_.erase(number);
  return signal;
}

intptr_t LoopWatches::signalOf(int32_t number) const noexcept {
  const Watch* watch = find(number);
  return watch == nullptr ? -1 : watch->signal;
}

bool LoopWatches::add(int32_t number, uint32_t id, const Postbox& box) noexcept {
  Watch* watch = find(number);
  if (watch == nullptr) return false;
  // Adding a title twice succeeds and changes nothing.
  if (entryOf(*watch, id) != nullptr) return true;
  try {
    addEntry(*watch, id, box);
  } catch (const std::bad_alloc&) {
    return false;
  }
  signalReadiness(*watch, box);
  return true;
}

bool LoopWatches::remove(int32_t number, uint32_t id, const Postbox& box) noexcept {
  Watch* watch = find(number);
  Entry* entry = watch == nullptr ? nullptr : entryOf(*watch, id);
  if (entry == nullptr) return false;
  removeEntry(*watch, *entry);
  signalReadiness(*watch, box);
  return true;
}

int32_t LoopWatches::readyTitles(int32_t number, uint32_t* ids, int32_t max) const noexcept {
  const Watch* watch = find(number);
  if (watch == nullptr) return -1;
  int32_t written = 0;
  // A full array ends the copying, not the count: with five ready and max 2, two are written and 5
  // is returned. Blocked takes do not shorten the list, though they may keep the signal clear.
  for (const Entry* entry = watch->ready.first(); entry != nullptr && written < max;
       entry = Ready::next(*entry)) {
    ids[written++] = entry->id;
  }
  return watch->readyCount;
}

void LoopWatches::update(const Postbox& box) noexcept {
  if (!concerned(box)) return;
  const ChangeLog& log = box.queue.changes();
  const bool switchesChanged = box.switches != switchesSeen_;
  switchesSeen_ = box.switches;
  if (log.cleared) {  // every title is empty now: the closed ones are drained
    for (auto& [number, watch] : watches_) {
      for (const std::unique_ptr<Entry>& entry : watch->entries) refresh(*entry, box);
    }
  }
  // A log that a call left unread may name an earlier call's title: looking again at its
  // entries finds them as they are.
  if (log.posted) refreshEntriesOf(log.postedId, box);
  // Each refresh reads the queue as it is now, so a title both posted to and removed from settles
  // at the first look.
  if (log.removed) refreshEntriesOf(log.removedId, box);
  if (log.closedChanged) refreshEntriesOf(log.closedChangedId, box);
  if (switchesChanged || log.cleared) {
    for (auto& [number, watch] : watches_) signalReadiness(*watch, box);
  }
}

LoopWatches::Watch* LoopWatches::find(int32_t number) const noexcept {
  const auto found = watches_.find(number);
  return found == watches_.end() ? nullptr : found->second.get();
}

LoopWatches::Entry* LoopWatches::entryOf(const Watch& watch, uint32_t id) const noexcept {
  for (IndexEntry* entry = entries_.firstOf(id); entry != nullptr;
       entry = entries_.nextOf(*entry)) {
    if (static_cast<Entry*>(entry)->watch == &watch) return static_cast<Entry*>(entry);
  }
  return nullptr;
}

void LoopWatches::addEntry(Watch& watch, uint32_t id, const Postbox& box) {
  auto entry = std::make_unique<Entry>();
  entry->id = id;
  entry->watch = &watch;
  // The index before push_back is the entry's own place, which removeEntry() relies on.
  entry->position = watch.entries.size();
  watch.entries.push_back(std::move(entry));  // the last step that can fail
  Entry& added = *watch.entries.back();
  entries_.insert(added);
  refresh(added, box);
}

// Destroys the entry, so the reference is dead afterwards. The index and the ready list let go of
// it first.
void LoopWatches::removeEntry(Watch& watch, Entry& entry) noexcept {
  entries_.remove(entry);
  setReadiness(entry, Readiness::kNone);
  // The last entry takes the place of the one removed.
  const size_t position = entry.position;
  // Removing A from A, B, C gives C, B, with C's position now 0; removing the last entry swaps it
  // with itself.
  std::swap(watch.entries[position], watch.entries.back());
  watch.entries[position]->position = position;
  watch.entries.pop_back();
}

void LoopWatches::refresh(Entry& entry, const Postbox& box) noexcept {
  const WatchedKind kind = entry.watch->kind;
  // A queued message outranks closing: a closed title is drained only once no message of the
  // watched kind is left, even if the other kind remains.
  const bool holding =
      kind.either ? box.queue.holds(entry.id) : box.queue.holdsOfKind(entry.id, kind.kind);
  if (holding) {
    setReadiness(entry, Readiness::kHolding);
  } else {
    setReadiness(entry, box.queue.closed(entry.id) ? Readiness::kDrained : Readiness::kNone);
  }
}

void LoopWatches::setReadiness(Entry& entry, Readiness readiness) noexcept {
  if (readiness == entry.readiness) return;
  Watch& watch = *entry.watch;
  // Going between holding and drained keeps the entry's place in the list: when a closed title
  // loses its last message, readyCount stays and drainedCount rises by one.
  if (entry.readiness == Readiness::kNone) {
    watch.ready.pushBack(entry);
    ++watch.readyCount;
  } else if (readiness == Readiness::kNone) {
    watch.ready.remove(entry);
    --watch.readyCount;
  }
  if (entry.readiness == Readiness::kDrained) --watch.drainedCount;
  if (readiness == Readiness::kDrained) ++watch.drainedCount;
  entry.readiness = readiness;
}

void LoopWatches::refreshEntriesOf(uint32_t id, const Postbox& box) noexcept {
  for (IndexEntry* entry = entries_.firstOf(id); entry != nullptr;
       entry = entries_.nextOf(*entry)) {
    refresh(static_cast<Entry&>(*entry), box);
    signalReadiness(*static_cast<Entry*>(entry)->watch, box);
  }
}

void LoopWatches::signalReadiness(Watch& watch, const Postbox& box) noexcept {
  // After shutdown every watch is ready, and so is one with a closed title that has none left,
  // so that a loop wakes and sees its takes fail.
  const bool ready = box.switches.shutDown() || watch.drainedCount != 0 ||
                     (!box.switches.takesBlocked() && watch.readyCount != 0);
  // The system is called only when the state flips.
  if (ready == watch.signalled) return;
  watch.signalled = ready;
  platform::setLoopSignal(watch.signal, ready);
}

// The watches stay in the map with closed signals, so the caller must drop them next.
void LoopWatches::closeAll() noexcept {
  for (auto& [number, watch] : watches_) platform::closeLoopSignal(watch->signal);
}

}  // namespace postbox::internal
