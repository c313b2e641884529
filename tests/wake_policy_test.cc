// The wake policy driven by random sequences of what the postbox hands it (waiters that go to
// sleep, arrive back or time out; posts, takes, the switches, clears and bounds of other threads),
// with the steps of a waiting call as the postbox runs them, and its invariant checked after every
// step: no message is queued while a waiter that wants it sleeps with none chosen for it on its
// way, no bounded title with room keeps a waiting post asleep without that many on their way, no
// wait for a removal sleeps once the last message of its identifier is gone, and no wait sleeps on
// closed titles that can give it nothing more.
#include "sync/wake_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ops/operations.h"

namespace postbox::internal {
namespace {

using Want = WakePolicy::Want;
using Waiter = WakePolicy::Waiter;

// A waiting call: its want, and whether the policy has chosen it and it is yet to arrive.
struct Call : Waiter {
  explicit Call(const Want& wanted) : Waiter(wanted) {}
  bool woken = false;
};

// The postbox's side, over `titleCount` titles of which the last is bounded: with many, titles
// share the buckets of the policy's index.
class WakePolicyModel {
 public:
  WakePolicyModel(uint32_t seed, int titleCount) : random_(seed) {
    for (int i = 0; i < titleCount; ++i)
      titles_.push_back(makeMsgId(("t" + std::to_string(i)).c_str()));
    bounded_ = titles_.back();
    EXPECT_TRUE(setLimit(box_, Title::withId(bounded_), 2, WhenFull::kRefuse));
    endCall();
  }

  void step() {
    const int choice = pick(100);
    if (choice < 22) {
      arrive();
    } else if (choice < 39) {
      postOne();
    } else if (choice < 42) {
      if (pick(2) == 0) {
        closeTitle(box_, Title::withId(anyId()));
      } else {
        reopenTitle(box_, Title::withId(anyId()));
      }
      endCall();
    } else if (choice < 54) {
      takeOne();
    } else if (choice < 76) {
      arriveBack();
    } else if (choice < 84) {
      timeOut();
    } else if (choice < 90) {
      blockTakes(box_);
      endCall();
    } else if (choice < 96) {
      unblockTakes(box_);
      endCall();
    } else if (choice < 98) {
      setLimit(box_, Title::withId(bounded_), 1 + pick(3), WhenFull::kRefuse);
      endCall();
    } else if (choice < 99) {
      clear(box_);
      endCall();
    } else if (pick(4) == 0) {
      shutdown(box_);
      endCall();
    }
  }

  // The invariant, from what the policy lists and has on its way.
  void check() const {
    const bool takesCanSucceed = !box_.switches.takesBlocked() && !box_.switches.shutDown();
    for (const uint32_t id : titles_) {
      for (const Kind kind : {Kind::kNumeric, Kind::kText}) {
        if (!takesCanSucceed || box_.queue.highestOf(id, kind) < 0) continue;
        bool wanted = false;
        for (const Waiter* w = policy_.listed(Want::Event::kPostOf).first(); w != nullptr;
             w = WakePolicy::Listed::next(*w)) {
          wanted = wanted || (w->want.wantsKind(kind) && w->want.names(id));
        }
        bool onItsWay = false;
        policy_.forEachOnItsWay([&](const Waiter& w) {
          onItsWay = onItsWay || (w.chosen == Waiter::Chosen::kForPost && w.chosenId == id &&
                                  w.chosenKind == kind);
        });
        ASSERT_TRUE(!wanted || onItsWay) << "a message of " << id << " kind "
                                         << static_cast<int>(kind) << " waits, its taker sleeps";
      }
      bool waitsForRemoval = false, waitsForRoom = false;
      for (const Waiter* w = policy_.listed(Want::Event::kRemovalOf).first(); w != nullptr;
           w = WakePolicy::Listed::next(*w)) {
        waitsForRemoval = waitsForRemoval || w->want.names(id);
      }
      for (const Waiter* w = policy_.listed(Want::Event::kRoomIn).first(); w != nullptr;
           w = WakePolicy::Listed::next(*w)) {
        waitsForRoom = waitsForRoom || w->want.id == id;
      }
      ASSERT_TRUE(!waitsForRemoval || box_.queue.holds(id)) << "a delivery wait sleeps on";
      ASSERT_TRUE(!waitsForRoom || !box_.queue.closed(id)) << "a post to a closed title sleeps";
      const Bound* bound = box_.queue.bounds().find(id);
      if (waitsForRoom && bound != nullptr && !box_.switches.shutDown()) {
        const int32_t room = bound->limit - box_.queue.countOf(id);
        int32_t onTheirWay = 0;
        policy_.forEachOnItsWay([&](const Waiter& w) {
          if (w.chosen == Waiter::Chosen::kForRoom && w.chosenId == id) ++onTheirWay;
        });
        ASSERT_GE(onTheirWay, room) << "room in the title, and its waiting posts asleep";
      }
      // The index finds the same waiters as the lists.
      int32_t takers = 0, posters = 0, listedTakers = 0, listedPosters = 0;
      policy_.countWaitersOf(id, &takers, &posters);
      for (const Waiter* w = policy_.listed(Want::Event::kPostOf).first(); w != nullptr;
           w = WakePolicy::Listed::next(*w)) {
        listedTakers += w->want.names(id) ? 1 : 0;
      }
      for (const Waiter* w = policy_.listed(Want::Event::kRoomIn).first(); w != nullptr;
           w = WakePolicy::Listed::next(*w)) {
        listedPosters += w->want.id == id ? 1 : 0;
      }
      ASSERT_EQ(takers, listedTakers) << "the index of waits and the list disagree";
      ASSERT_EQ(posters, listedPosters) << "the index of waits and the list disagree";
    }
  }

  // No wait for a post sleeps once each of its titles is closed with none of what it wants.
  void checkNoWaitForWhatCannotCome() const {
    for (const Waiter* w = policy_.listed(Want::Event::kPostOf).first(); w != nullptr;
         w = WakePolicy::Listed::next(*w)) {
      const bool hopeless = std::all_of(w->want.begin(), w->want.end(), [&](uint32_t id) {
        return box_.queue.closedAndDrained(id, w->want.kind, w->want.eitherKind);
      });
      ASSERT_FALSE(hopeless) << "a take sleeps on closed titles with nothing left for it";
    }
  }

  int listed() const { return policy_.listedCount(); }
  size_t woken() const {
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [](const auto& call) { return call->woken; }));
  }

 private:
  int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }
  uint32_t anyId() { return titles_[static_cast<size_t>(pick(static_cast<int>(titles_.size())))]; }
  Kind anyKind() { return pick(2) == 0 ? Kind::kNumeric : Kind::kText; }

  // The end of every call, as the postbox's: the policy sees the change, the log is forgotten,
  // and the waiters chosen are signalled.
  void endCall() {
    if (policy_.anyListed()) policy_.afterChange(box_);
    box_.queue.forgetChanges();
    for (Waiter* w = policy_.takeChosen(); w != nullptr; w = WakePolicy::Chosen::next(*w)) {
      static_cast<Call*>(w)->woken = true;
    }
  }

  // One attempt of the call, as the waiting operations make it.
  enum class Outcome { kSucceeded, kFailed, kRetry };
  Outcome attempt(Call& call) {
    const Want& want = call.want;
    switch (want.event) {
      case Want::Event::kPostOf: {
        if (box_.switches.shutDown()) return Outcome::kFailed;
        if (want.eitherKind) {  // a wait that takes nothing
          for (const uint32_t id : want) {
            if (!box_.switches.takesBlocked() && box_.queue.holds(id)) return Outcome::kSucceeded;
          }
          return untilDrained(want);
        }
        for (const uint32_t id : want) {
          if (want.kind == Kind::kNumeric
                  ? takeOldest(box_, Title::withId(id), nullptr, nullptr, nullptr)
                  : takeAnyText(id)) {
            return Outcome::kSucceeded;
          }
        }
        return untilDrained(want);
      }
      case Want::Event::kRemovalOf:
        return delivered(box_, want.id) ? Outcome::kSucceeded : Outcome::kRetry;
      case Want::Event::kRoomIn:
        if (refusesPosts(box_, want.id) && !box_.queue.closed(want.id)) {
          return box_.switches.shutDown() ? Outcome::kFailed : Outcome::kRetry;
        }
        return post(box_, Title::withId(want.id), 1, 0, 0, nullptr, nullptr) ? Outcome::kSucceeded
                                                                             : Outcome::kFailed;
    }
    return Outcome::kFailed;
  }
  // A take that found nothing waits on, unless every title it waits on is closed with nothing
  // left for it.
  Outcome untilDrained(const Want& want) const {
    for (const uint32_t id : want) {
      if (!box_.queue.closedAndDrained(id, want.kind, want.eitherKind)) return Outcome::kRetry;
    }
    return Outcome::kFailed;
  }
  bool takeAnyText(uint32_t id) {
    char text[16];
    TextReceiver receiver(text, sizeof text, nullptr);
    const bool taken = takeOldestText(box_, Title::withId(id), receiver);
    receiver.deliver();
    return taken;
  }

  // The loop of a waiting call once it holds the lock: an attempt, then leaving (and passing on
  // what it was woken for) or going to sleep again.
  void attemptAndGo(Call& call, bool deadlinePassed) {
    const Outcome outcome = attempt(call);
    if (outcome != Outcome::kRetry || deadlinePassed) {
      policy_.passOn(call, box_);
      endCall();
      forget(call);
      return;
    }
    call.chosen = Waiter::Chosen::kNot;
    box_.queue.forgetChanges();
    policy_.list(call, box_);
    endCall();
  }

  void arrive() {
    Want want{Want::Event::kPostOf, anyId(), anyKind()};
    switch (pick(6)) {
      case 0: {  // a wait over several titles, one of them maybe listed twice
        auto& ids = idLists_.emplace_back(std::make_unique<std::vector<uint32_t>>());
        for (int n = 2 + pick(3); n > 0; --n) ids->push_back(anyId());
        want.ids = ids->data();
        want.idCount = ids->size();
        want.kind = anyKind();
        break;
      }
      case 1:
        want.eitherKind = true;  // a wait that takes nothing
        break;
      case 2:
        want = Want{Want::Event::kRemovalOf, anyId()};
        break;
      case 3:
        want = Want{Want::Event::kRoomIn, bounded_};
        break;
      default:
        break;
    }
    calls_.push_back(std::make_unique<Call>(want));
    attemptAndGo(*calls_.back(), false);
  }

  void postOne() {
    const uint32_t id = anyId();
    if (anyKind() == Kind::kNumeric) {
      post(box_, Title::withId(id), 2, 0, 0, nullptr, nullptr);
    } else {
      postText(box_, Title::withId(id), SlotText::copyOf("text"), nullptr, nullptr);
    }
    endCall();
  }

  void takeOne() {
    const uint32_t id = anyId();
    if (pick(4) == 0) {  // a take that ignores the block on takes
      takeForce(box_, Title::withId(id), nullptr, nullptr, nullptr);
    } else if (anyKind() == Kind::kNumeric) {
      take(box_, Title::withId(id), nullptr, nullptr, nullptr);
    } else {
      takeAnyText(id);
    }
    endCall();
  }

  // A woken call has the lock again, its deadline passed or not.
  void arriveBack() {
    std::vector<Call*> woken;
    for (const auto& call : calls_) {
      if (call->woken) woken.push_back(call.get());
    }
    if (woken.empty()) return;
    Call& call = *woken[static_cast<size_t>(pick(static_cast<int>(woken.size())))];
    call.woken = false;
    policy_.arrived(call);
    attemptAndGo(call, pick(5) == 0);
  }

  // A listed call's deadline passes with nobody having chosen it.
  void timeOut() {
    std::vector<Call*> listed;
    for (const auto& call : calls_) {
      if (call->listed) listed.push_back(call.get());
    }
    if (listed.empty() || pick(3) != 0) return;
    Call& call = *listed[static_cast<size_t>(pick(static_cast<int>(listed.size())))];
    policy_.arrived(call);
    policy_.leave(call);
    endCall();
    forget(call);
  }

  void forget(Call& call) {
    calls_.erase(std::find_if(calls_.begin(), calls_.end(),
                              [&](const auto& held) { return held.get() == &call; }));
  }

  std::mt19937 random_;
  std::vector<uint32_t> titles_;
  uint32_t bounded_ = 0;
  std::vector<std::unique_ptr<std::vector<uint32_t>>> idLists_;  // alive as long as their waits
  Postbox box_;
  WakePolicy policy_;
  std::vector<std::unique_ptr<Call>> calls_;
};

// Few titles, so that waiters meet on them; and many, so that they share the index's buckets.
class WakePolicyTitles : public ::testing::TestWithParam<int> {};

TEST_P(WakePolicyTitles, RandomSequencesKeepTheInvariant) {
  int mostListed = 0;
  size_t mostWoken = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    WakePolicyModel model(seed, GetParam());
    for (int n = 0; n < 500; ++n) {
      model.step();
      model.check();
      model.checkNoWaitForWhatCannotCome();
      if (::testing::Test::HasFatalFailure()) return;
      mostListed = std::max(mostListed, model.listed());
      mostWoken = std::max(mostWoken, model.woken());
    }
  }
  // The sequences reach the states that matter: several asleep, several woken at once.
  EXPECT_GE(mostListed, 5);
  EXPECT_GE(mostWoken, 3u);
}

INSTANTIATE_TEST_SUITE_P(Titles, WakePolicyTitles, ::testing::Values(3, 40));

// While one waiter chosen for a post of a title is on its way, further posts of it choose nobody
// else, however many waiters were listed before or after it: the waiters wake each other in a
// chain instead.
TEST(WakePolicy, PostsWhileOneIsOnItsWayChooseNobodyElse) {
  Postbox box;
  WakePolicy policy;
  const uint32_t id = makeMsgId("job");
  const Want want{Want::Event::kPostOf, id, Kind::kNumeric};
  std::vector<std::unique_ptr<Call>> calls;
  const auto listOne = [&] {
    calls.push_back(std::make_unique<Call>(want));
    policy.list(*calls.back(), box);
  };
  const auto postOne = [&] {
    post(box, Title::withId(id), 1, 0, 0, nullptr, nullptr);
    policy.afterChange(box);
    box.queue.forgetChanges();
    policy.takeChosen();
  };
  listOne();
  listOne();
  postOne();
  EXPECT_EQ(policy.chosenCount(), 1u);
  listOne();
  postOne();
  postOne();
  EXPECT_EQ(policy.chosenCount(), 1u) << "a second waiter chosen while the first is on its way";
  EXPECT_EQ(policy.listedCount(), 2);
  policy.forgetAll();
}

}  // namespace
}  // namespace postbox::internal
