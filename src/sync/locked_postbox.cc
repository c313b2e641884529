#include "sync/locked_postbox.h"

#include <cstdint>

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
  policy_.list(sleeper, box_);
}

void LockedPostbox::sleepUntilWoken(Sleeper& sleeper, uint32_t signalled,
                                    Clock::time_point deadline) noexcept {
  // A wake-up that comes while it looks costs the waker no call into the system.
  sleeper.parker.waitPast(signalled, deadline,
                          sleeper.want.event == Want::Event::kPostOf
                              ? Clock::now() + kSpinBeforeSleeping
                              : Clock::time_point::min());
}

bool LockedPostbox::finishSleeping(Sleeper& sleeper) noexcept {
  policy_.arrived(sleeper);
  if (sleeper.listed) {  // it timed out, and nobody chose it meanwhile
    policy_.leave(sleeper);
    return false;
  }
  // It timed out as another call chose it, and that call's signal is still on its way.
  for (uint32_t signalled = 0; (signalled = sleeper.parker.signals()) != sleeper.wakeUpsOwed;) {
    lock_.unlock();
    sleepUntilWoken(sleeper, signalled, kNoDeadline);
    lock_.lock();
  }
  return true;
}

int32_t LockedPostbox::startLoopWatch(const std::vector<uint32_t>& ids, intptr_t signal,
                                      WatchedKind kind) noexcept {
  ReadGuard guard(*this);
  forgetUnreadChanges();
  return loopWatches_.start(ids, signal, kind, box_);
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
  loopWatches_.update(box_);
  deliveryWatches_.update(box_);
  if (policy_.anyListed()) policy_.afterChange(box_);
  box_.queue.forgetChanges();
}

void LockedPostbox::endWaitsForUnload() noexcept {
  lock_.lock();
  unloading_ = true;
  policy_.chooseAll();
  finishChange();
}

void LockedPostbox::signal(WakePolicy::Waiter* chain) noexcept {
  while (chain != nullptr) {
    // Once signalled, the sleeper may leave and its record end: read on before.
    WakePolicy::Waiter* next = WakePolicy::Chosen::next(*chain);
    Parker::signal(static_cast<Sleeper*>(chain)->parker);
    chain = next;
  }
}

void LockedPostbox::supplyPageAhead() noexcept {
  pageSupply_.supply([this](void* page) {
    ReadGuard guard(*this);  // a page made ahead is nothing a waiter waits for
    return box_.queue.takePageAhead(page);
  });
}

LockedPostbox::DeliveryWatch::DeliveryWatch(LockedPostbox& owner, uint32_t id)
    : owner_(owner), watch_(id) {
  ReadGuard guard(owner_);
  owner_.forgetUnreadChanges();
  owner_.deliveryWatches_.add(watch_, owner_.box_);
}

LockedPostbox::DeliveryWatch::~DeliveryWatch() {
  ReadGuard guard(owner_);
  owner_.deliveryWatches_.remove(watch_);
}

}  // namespace postbox::internal
