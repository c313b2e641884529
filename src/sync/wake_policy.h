// Who is woken by a change: what the waiting threads wait for, and the rules that choose among
// them, with no thread in it. The postbox hands it, under its lock, each waiter that goes to sleep,
// arrives back or leaves, and each call's change; it signals the waiters chosen once it has
// released the lock.
//
// The rules: a post wakes the one waiter that has waited longest for a post of its identifier and
// kind, unless one chosen for such a post is still on its way (that one passes the wake-up on
// when it leaves a message of it behind: the waiters wake each other in a chain); a removal wakes
// as many waiting posts of a bounded title as it has room for, less those on their way; lifting
// the block on takes and shutdown wake every waiting take; a removal of an identifier wakes every
// wait for its removal; a clear, a change of a bound and shutdown wake every waiting post; the
// close of a title wakes its waiting takes and posts, and the removal of a closed title's last
// message of a kind (or a clear) the takes that wait for that kind.
//
// Invariant, after every change it has been given and every waiter's coming and going: unless
// takes are blocked or the queue is shut down, for every identifier and kind of which a message
// is queued, no listed waiter waits for a post of it unless one chosen for a post of it is on its
// way; for every bounded title with room for r more, no waiting post of it is listed unless at
// least r are on their way; and no wait for the removal of an identifier is listed while none of
// its messages is queued; and, whatever the switches, no waiting post of a closed title is listed,
// nor a wait for a post all of whose titles are closed with none of what it waits for left. So no
// message waits while a thread that wants it sleeps unchosen, and no thread sleeps on for what can
// no longer come.
#ifndef POSTBOX_SYNC_WAKE_POLICY_H_
#define POSTBOX_SYNC_WAKE_POLICY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "store/queue.h"
#include "sync/id_index.h"
#include "sync/intrusive_list.h"

namespace postbox::internal {

class WakePolicy {
 public:
  // What a waiting thread waits for: a message of `id` and `kind` to take, the removal of the
  // messages of `id`, or room in the bounded title of `id` to post into. A wait for a post of any
  // of several identifiers lists them in `ids` (`idCount` of them, alive while it waits), and `id`
  // is unused.
  struct Want {
    enum class Event { kPostOf, kRemovalOf, kRoomIn };
    Event event;
    uint32_t id;
    Kind kind = Kind::kNumeric;
    bool eitherKind = false;  // a post of either kind will do
    const uint32_t* ids = nullptr;
    size_t idCount = 0;

    // The identifiers waited for: those in `ids`, or `id` alone.
    const uint32_t* begin() const noexcept { return ids != nullptr ? ids : &id; }
    const uint32_t* end() const noexcept { return ids != nullptr ? ids + idCount : &id + 1; }
    bool wantsKind(Kind posted) const noexcept { return eitherKind || kind == posted; }
    bool names(uint32_t identifier) const noexcept {
      return std::find(begin(), end(), identifier) != end();
    }
  };

  // One identifier that a listed waiter waits for, or the one a chosen waiter is on its way for,
  // as the index of waits finds it: one look-up finds both, the marks of those on their way
  // first, so that a walk of an identifier's entries meets every mark before the first listed
  // waiter.
  struct Waiter;
  struct WaitEntry : IndexEntry {
    Waiter* waiter = nullptr;
    bool onItsWay = false;
  };

  // A waiting thread as the policy sees it: listed while it sleeps, longest asleep first, and
  // found by each identifier it waits for; once chosen, off the list and in the chain of those
  // chosen by the current call, and when chosen for a post or for room, on its way (found by the
  // identifier it was chosen for) until it arrives back.
  struct Waiter {
    // Makes one entry for each distinct identifier of `wanted`. When memory for them runs out,
    // the waiter is not usable(), and must not be listed.
    explicit Waiter(const Want& wanted) noexcept : want(wanted) {
      onItsWay.waiter = this;
      onItsWay.onItsWay = true;
      if (want.ids == nullptr) {  // the common wait, on one title: no more to do
        inlineEntries[0].id = want.id;
        inlineEntries[0].waiter = this;
      } else {
        makeEntries();
      }
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    bool usable() const noexcept { return entryCount != 0; }

    Want want;
    bool listed = false;
    ListLink<Waiter> inList;
    // What it was woken for: a post of `chosenId` and `chosenKind`, or room in the title of
    // `chosenId`, which it passes on when it leaves them unused.
    enum class Chosen { kNot, kForPost, kForRoom };
    Chosen chosen = Chosen::kNot;
    uint32_t chosenId = 0;
    Kind chosenKind = Kind::kNumeric;
    WaitEntry onItsWay;  // under chosenId while on its way (its onItsWay is true)
    ListLink<Waiter> inChosen;
    // Its entries: inline for a wait on a few identifiers (a pool's job and stop titles, say),
    // so that a wait allocates nothing; else in `manyEntries`.
    static constexpr size_t kInlineEntries = 2;
    WaitEntry inlineEntries[kInlineEntries];
    std::unique_ptr<WaitEntry[]> manyEntries;
    WaitEntry* entries = inlineEntries;
    size_t entryCount = 1;

   private:
    void makeEntries() noexcept;  // for a wait on several identifiers
  };
  using Listed = IntrusiveList<Waiter, &Waiter::inList>;
  using Chosen = IntrusiveList<Waiter, &Waiter::inChosen>;

  // Lists `waiter`, whose attempt found nothing, last; `box` is the queue as it saw it.
  // Requires: waiter.usable().
  void list(Waiter& waiter, const Postbox& box) noexcept;
  // A waiter that was chosen has arrived back: it is no longer on its way, and will attempt.
  void arrived(Waiter& waiter) noexcept;
  // Takes a listed waiter, whose deadline passed, off the list.
  void leave(Waiter& waiter) noexcept { unlist(waiter); }
  // Chooses the waiters that the changes logged in `box` may concern.
  void afterChange(const Postbox& box) noexcept;
  // A woken waiter leaves, having taken, failed or timed out: if it leaves unused what it was
  // woken for (a message of its title, room in its title), the next waiter is chosen for it.
  void passOn(Waiter& waiter, const Postbox& box) noexcept;
  // Chooses every listed waiter: they must all leave.
  void chooseAll() noexcept;
  // The waiters chosen since the last call, as a chain that Chosen::next() walks.
  Waiter* takeChosen() noexcept { return chosen_.takeAll(); }
  bool anyChosen() const noexcept { return !chosen_.empty(); }
  // Forgets every waiter: in a child process after fork(), their threads stayed in the parent.
  void forgetAll() noexcept {
    for (Listed& listed : listed_) listed.clear();
    waits_.clear();
    chosen_.clear();
    listedCount_ = 0;
  }

  bool anyListed() const noexcept { return listedCount_ != 0; }
  int listedCount() const noexcept { return listedCount_; }
  // How many listed waiters wait for a post of `id` (of either kind), and for room in its title.
  void countWaitersOf(uint32_t id, int32_t* forPosts, int32_t* forRoom) const noexcept;
  // How many times a waiter has been chosen: what tests count to see that a change woke only
  // those it concerned.
  uint64_t chosenCount() const noexcept { return chosenCount_; }
  // The listed waiters for one event, longest asleep first.
  const Listed& listed(Want::Event event) const noexcept { return listed_[indexOf(event)]; }
  // Calls `visit(waiter)` for every waiter on its way.
  template <class Visit>
  void forEachOnItsWay(Visit visit) const noexcept {
    waits_.forEach([&](const IndexEntry& entry) {
      if (static_cast<const WaitEntry&>(entry).onItsWay) visit(*waiterOf(entry));
    });
  }

 private:
  static constexpr size_t indexOf(Want::Event event) noexcept { return static_cast<size_t>(event); }
  static Waiter* waiterOf(const IndexEntry& entry) noexcept {
    return static_cast<const WaitEntry&>(entry).waiter;
  }
  // The listed waiter of `entry`, or null for the mark of a waiter on its way.
  static Waiter* listedWaiterOf(const IndexEntry& entry) noexcept {
    const WaitEntry& wait = static_cast<const WaitEntry&>(entry);
    return wait.onItsWay ? nullptr : wait.waiter;
  }
  void unlist(Waiter& waiter) noexcept;
  // Takes the waiter off the list and into the chain of the chosen.
  void choose(Waiter& waiter) noexcept;
  // choose() for a post or for room, which puts the waiter on its way.
  void chooseOnItsWay(Waiter& waiter, Waiter::Chosen why, uint32_t id, Kind kind) noexcept;
  void chooseForPost(uint32_t id, Kind kind) noexcept;
  void chooseForRoom(uint32_t id, const Postbox& box) noexcept;
  void chooseEvery(Want::Event event) noexcept;
  // Chooses each listed waiter of `id` that `concerned(waiter)` says the change concerns.
  template <class Concerned>
  void chooseListedOf(uint32_t id, Concerned concerned) noexcept;
  // After a clear: chooses every listed waiting take whose titles are all closed and drained.
  void chooseTakesOfAllDrained(const Postbox& box) noexcept;

  Listed listed_[3];  // by Want::Event, longest asleep first
  IdIndex waits_;     // the entries of the listed waiters, and of those on their way
  Chosen chosen_;
  int listedCount_ = 0;
  uint64_t chosenCount_ = 0;
  // The switches as the waiters last saw them: lifting the block or shutting down concerns every
  // waiting take.
  Switches switchesSeen_;
};

}  // namespace postbox::internal

#endif  // POSTBOX_SYNC_WAKE_POLICY_H_
