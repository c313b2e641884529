// The exported functions: each runs one operation on the process's postbox under its lock. What
// needs no lock stays outside it: titles are reduced to identifiers before the lock is taken,
// posted texts copied before it, and taken texts copied into the caller's buffer after it.
//
// No exported function calls another: a call between exports would go through the dynamic symbol
// table, and in a process that loaded a second copy of the library it would reach the first copy's
// queue. Shared work goes through the helpers below.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "ops/collisions.h"
#include "ops/locking_operations.h"
#include "ops/operations.h"
#include "platform/platform.h"
#include "postbox.h"
#include "sync/thread_annotations.h"
#include "sync/waiters_inside.h"

namespace postbox::internal {
namespace {

// Created by the load hook; null only when memory ran out at load, and then every call fails.
LockedPostbox* thePostbox = nullptr;

std::atomic<TimeoutReport> theTimeoutReport{nullptr};

std::atomic<DropReport> theDropReport{nullptr};

// Hands a message that a post dropped to the host's report, with the queue unlocked.
void reportDropToHost(const Dropped& dropped) noexcept {
  reportDrop(dropped, theDropReport.load(std::memory_order_acquire));
}

CollisionWatch theCollisions;

// The threads inside a waiting function, which the unload waits for (sync/waiters_inside.h).
WaitersInside theWaitersInside;

// Counts the calling thread among theWaitersInside for the life of a waiting call.
class InsideWait {
 public:
  InsideWait() noexcept : inside_(theWaitersInside) {}
  // Whether the call may wait: no unload has begun (then the postbox is not even looked at), and
  // there is a postbox.
  bool open() const noexcept { return inside_.open() && thePostbox != nullptr; }

 private:
  const WaitersInside::Inside inside_;
};

// Shows `title` (made into `name`) to the collision report, which reports it if it is a new
// spelling of a remembered identifier, and hands back the `result` of the call that named it: with
// no report set, that costs one test.
template <class Result>
Result reportingCollision(const char* title, Title name, Result result) noexcept {
  if (theCollisions.active()) theCollisions.note(title, name.id());
  return result;
}

// reportingCollision() for the `count` titles of a call that names several (each may be null).
void noteTitles(const char* const* titles, int32_t count) noexcept {
  if (titles == nullptr || !theCollisions.active()) return;
  for (int32_t i = 0; i < count; ++i) theCollisions.note(titles[i], makeMsgId(titles[i]));
}

void reportTimeoutToHost(const char* text, const char* caption) {
  const TimeoutReport report = theTimeoutReport.load(std::memory_order_acquire);
  if (report != nullptr) {
    report(text, caption);
  } else {
    platform::reportTimeout(text, caption);
  }
}

// Runs `operation` on the process's postbox, or returns `failure` when there is none.
template <class Result, class Operation>
Result withPostbox(Result failure, Operation operation) noexcept {
  if (thePostbox == nullptr) return failure;
  return thePostbox->run(operation);
}

template <class Operation>
void withPostbox(Operation operation) noexcept {
  if (thePostbox != nullptr) thePostbox->run(operation);
}

// withPostbox() for posts.
template <class Result, class Operation>
Result postToPostbox(Result failure, Operation operation) noexcept {
  if (thePostbox == nullptr) return failure;
  return thePostbox->runPost(operation);
}

// withPostbox() for operations that change nothing.
template <class Result, class Operation>
Result inspectPostbox(Result failure, Operation operation) noexcept {
  if (thePostbox == nullptr) return failure;
  return thePostbox->inspect(operation);
}

// Runs `post(box, &id, &dropped)` on the process's postbox and returns the identifier it posted
// (0 when it posted nothing); a message it dropped goes to the drop report once the lock is
// released.
template <class Post>
uint32_t postReportingDrops(const char* title, Title name, Post post) noexcept {
  uint32_t id = 0;
  Dropped dropped;
  const uint32_t posted =
      postToPostbox(0u, [&](Postbox& box) { return post(box, &id, &dropped) ? id : 0; });
  reportDropToHost(dropped);
  return reportingCollision(title, name, posted);
}

// Posts under `title` the text that `copy(&text)` copies (false: it could not, and nothing is
// posted): what msg_postText, its C++ overload and msg_postBytes do.
template <class Copy>
uint32_t postCopiedText(const char* title, Copy copy) noexcept {
  const Title name(title);
  SlotText text;
  if (!copy(&text)) return reportingCollision(title, name, 0u);
  return postReportingDrops(title, name, [&](Postbox& box, uint32_t* id, Dropped* dropped) {
    return postText(box, name, std::move(text), id, dropped);
  });
}

// A copy of `text` posted under `title`: what msg_postText and its C++ overload do.
uint32_t postTextCopy(const char* title, const char* text) noexcept {
  return postCopiedText(title, [text](SlotText* copy) { return copyText(text, copy); });
}

// postCopiedText() that waits for room: msg_waitPostText and msg_waitPostBytes.
template <class Copy>
uint32_t waitPostCopiedText(const char* title, Copy copy, uint32_t timeoutMs) noexcept {
  const InsideWait inside;
  const Title name(title);
  SlotText text;
  if (!inside.open() || !copy(&text)) return reportingCollision(title, name, 0u);
  Dropped dropped;
  const uint32_t posted = waitPostText(*thePostbox, name, std::move(text), timeoutMs, &dropped);
  reportDropToHost(dropped);
  return reportingCollision(title, name, posted);
}

// A text take of `title` under the lock, whose text is copied into the caller's buffer (and
// freed) once the lock is released.
bool takeTextUnlocked(TextTake take, const char* title, char* buffer, size_t size,
                      size_t* needed) noexcept {
  const Title name(title);
  TextReceiver receiver(buffer, size, needed);
  const bool taken = withPostbox(false, [&](Postbox& box) { return take(box, name, receiver); });
  receiver.deliver();
  return reportingCollision(title, name, taken);
}

// A watch over the `count` titles for messages of `kind`: what msg_watch and msg_watchKind do.
int32_t startWatch(const char* const* titles, int32_t count,
                   LockedPostbox::WatchedKind kind) noexcept {
  std::vector<uint32_t> ids;
  if (thePostbox == nullptr || !identifiersOf(titles, count, &ids)) return -1;
  noteTitles(titles, count);
  const intptr_t signal = platform::makeLoopSignal();
  if (signal == -1) return -1;
  const int32_t number = thePostbox->startLoopWatch(ids, signal, kind);
  if (number == 0) {
    platform::closeLoopSignal(signal);
    return -1;
  }
  return number;
}

}  // namespace

void onLoad() noexcept {
  theWaitersInside.useBarrierOnAllThreads(platform::readyBarrierOnAllThreads());
  // Pages straight from the system, so that the memory of pages given back goes back to it.
  static constexpr PageMemory kSystemPages = {platform::allocatePages, platform::freePages};
  try {
    thePostbox = new LockedPostbox(kSystemPages);
  } catch (const std::bad_alloc&) {
    thePostbox = nullptr;
  }
}

void onUnload() noexcept {
  // A thread asleep in a wait would wake in unmapped code: every wait ends now, and the unload
  // goes on once they have all returned. A returning thread still runs a few instructions of ours
  // after it leaves the count, hence the pause after it. When the process ends, Windows has ended
  // the other threads already: there is nobody to wait for.
  if (thePostbox != nullptr && !platform::processEnding()) {
    theWaitersInside.beginUnload();
    thePostbox->endWaitsForUnload();
    if (theWaitersInside.anyInside()) {
      while (theWaitersInside.anyInside()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  delete thePostbox;
  thePostbox = nullptr;
}

// The locks are taken in one hook and released in another, on each side of fork(): a pairing the
// thread-safety analysis cannot follow across functions.
void beforeFork() noexcept NO_THREAD_SAFETY_ANALYSIS {
  theCollisions.holdForFork();
  if (thePostbox != nullptr) thePostbox->holdForFork();
}

void afterForkInParent() noexcept NO_THREAD_SAFETY_ANALYSIS {
  if (thePostbox != nullptr) thePostbox->releaseAfterFork();
  theCollisions.releaseAfterFork();
}

void afterForkInChild() noexcept NO_THREAD_SAFETY_ANALYSIS {
  // The child has this thread alone: its barrier is asked for again, and nobody else is inside.
  theWaitersInside.useBarrierOnAllThreads(platform::readyBarrierOnAllThreads());
  theWaitersInside.forgetOtherThreadsInChild();
  if (thePostbox != nullptr) thePostbox->resetInChild();
  theCollisions.releaseAfterFork();
}

}  // namespace postbox::internal

namespace internal = postbox::internal;
using internal::inspectPostbox;
using internal::Postbox;
using internal::postTextCopy;
using internal::reportingCollision;
using internal::takeTextUnlocked;
using internal::thePostbox;
using internal::Title;
using internal::withPostbox;

#define POSTBOX_STRING_OF(number) #number
#define POSTBOX_VERSION_TEXT(major, minor, patch) \
  POSTBOX_STRING_OF(major) "." POSTBOX_STRING_OF(minor) "." POSTBOX_STRING_OF(patch)

extern "C" {

const char* msg_version(void) {
  return POSTBOX_VERSION_TEXT(POSTBOX_VERSION_MAJOR, POSTBOX_VERSION_MINOR, POSTBOX_VERSION_PATCH);
}

uint32_t msg_makemsgid(const char* title) { return internal::makeMsgId(title); }

uint32_t msg_post(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {
  const Title name(title);
  return internal::postReportingDrops(
      title, name, [&](Postbox& box, uint32_t* id, internal::Dropped* dropped) {
        return internal::post(box, name, param1, param2, param3, id, dropped);
      });
}

uint32_t msg_postText(const char* title, const char* text) { return postTextCopy(title, text); }

uint32_t msg_postBytes(const char* title, const void* data, size_t size) {
  return internal::postCopiedText(title, [data, size](internal::SlotText* copy) {
    return internal::copyBytes(data, size, copy);
  });
}

int32_t msg_postBatch(const char* title, const msg_numbers* numbers, int32_t count) {
  const Title name(title);
  // Room for every message the batch may drop, made before the lock is taken; only a host that
  // hears of drops needs them kept.
  std::vector<internal::Dropped> drops;
  const bool reportsDrops =
      internal::theDropReport.load(std::memory_order_acquire) != nullptr && count > 0;
  if (reportsDrops) {
    try {
      drops.reserve(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
      return reportingCollision(title, name, 0);
    }
  }
  const int32_t queued = internal::postToPostbox(0, [&](Postbox& box) {
    return internal::postBatch(box, name, numbers, count, reportsDrops ? &drops : nullptr);
  });
  for (const internal::Dropped& dropped : drops) internal::reportDropToHost(dropped);
  return reportingCollision(title, name, queued);
}

int32_t msg_takeBatch(const char* title, msg_numbers* numbers, int32_t max) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(0, [&](Postbox& box) {
                              return internal::takeBatch(box, name, numbers, max);
                            }));
}

uint32_t msg_fastPost(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {
  const Title name(title);
  return internal::postReportingDrops(
      title, name, [&](Postbox& box, uint32_t* id, internal::Dropped* dropped) {
        return internal::fastPost(box, name, param1, param2, param3, id, dropped);
      });
}

bool msg_setLimit(const char* title, int32_t maxMessages, int32_t whenFull) {
  const Title name(title);
  if (whenFull != MSG_FULL_REFUSE && whenFull != MSG_FULL_DROP_OLDEST) return false;
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::setLimit(box, name, maxMessages,
                                                        static_cast<internal::WhenFull>(whenFull));
                            }));
}

uint32_t msg_waitPost(const char* title, uint32_t param1, uint32_t param2, uint32_t param3,
                      uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return 0;
  internal::Dropped dropped;
  const uint32_t posted =
      internal::waitPost(*thePostbox, name, param1, param2, param3, timeoutMs, &dropped);
  internal::reportDropToHost(dropped);
  return reportingCollision(title, name, posted);
}

uint32_t msg_waitPostText(const char* title, const char* text, uint32_t timeoutMs) {
  return internal::waitPostCopiedText(
      title, [text](internal::SlotText* copy) { return internal::copyText(text, copy); },
      timeoutMs);
}

uint32_t msg_waitPostBytes(const char* title, const void* data, size_t size, uint32_t timeoutMs) {
  return internal::waitPostCopiedText(
      title,
      [data, size](internal::SlotText* copy) { return internal::copyBytes(data, size, copy); },
      timeoutMs);
}

bool msg_closeTitle(const char* title) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::closeTitle(box, name);
                            }));
}

bool msg_reopenTitle(const char* title) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::reopenTitle(box, name);
                            }));
}

bool msg_isTitleClosed(const char* title) {
  const Title name(title);
  return reportingCollision(title, name, inspectPostbox(false, [&](const Postbox& box) {
                              return internal::isTitleClosed(box, name);
                            }));
}

int32_t msg_countOf(const char* title) {
  const Title name(title);
  return reportingCollision(title, name, inspectPostbox(0, [&](const Postbox& box) {
                              return internal::countOf(box, name);
                            }));
}

bool msg_titleStatus(const char* title, msg_title_status* status) {
  const Title name(title);
  if (!name.given() || status == nullptr || thePostbox == nullptr) {
    return reportingCollision(title, name, false);
  }
  thePostbox->inspectWithWaitersOf(
      name.id(), [&](const Postbox& box, int32_t takers, int32_t posters) {
        *status = msg_title_status{};
        status->id = name.id();
        status->queued = box.queue.countOf(name.id());
        status->queuedText = box.queue.textCountOf(name.id());
        if (const internal::Bound* bound = box.queue.bounds().find(name.id())) {
          status->limit = bound->limit;
          status->whenFull = static_cast<int32_t>(bound->whenFull);
          status->dropped = bound->dropped;
          status->refused = bound->refused;
        }
        status->waitingTakers = takers;
        status->waitingPosters = posters;
      });
  return reportingCollision(title, name, true);
}

int32_t msg_watchKind(const char* const* titles, int32_t count, int32_t kind) {
  internal::LockedPostbox::WatchedKind watched;
  if (kind == MSG_WATCH_NUMBERS || kind == MSG_WATCH_TEXTS) {
    watched.either = false;
    watched.kind = kind == MSG_WATCH_TEXTS ? internal::Kind::kText : internal::Kind::kNumeric;
  } else if (kind != MSG_WATCH_EITHER) {
    return -1;
  }
  return internal::startWatch(titles, count, watched);
}

int32_t msg_watch(const char* const* titles, int32_t count) {
  return internal::startWatch(titles, count, internal::LockedPostbox::WatchedKind{});
}

int msg_watchFd(int32_t watch) {
  if (thePostbox == nullptr) return -1;
  const intptr_t signal = thePostbox->loopSignalOf(watch);
  return signal == -1 ? -1 : internal::platform::loopSignalFd(signal);
}

void* msg_watchHandle(int32_t watch) {
  if (thePostbox == nullptr) return nullptr;
  const intptr_t signal = thePostbox->loopSignalOf(watch);
  return signal == -1 ? nullptr : internal::platform::loopSignalHandle(signal);
}

bool msg_unwatch(int32_t watch) { return thePostbox != nullptr && thePostbox->endLoopWatch(watch); }

bool msg_watchAdd(int32_t watch, const char* title) {
  const Title name(title);
  const bool added =
      name.given() && thePostbox != nullptr && thePostbox->addToLoopWatch(watch, name.id());
  return reportingCollision(title, name, added);
}

bool msg_watchRemove(int32_t watch, const char* title) {
  const Title name(title);
  const bool removed =
      name.given() && thePostbox != nullptr && thePostbox->removeFromLoopWatch(watch, name.id());
  return reportingCollision(title, name, removed);
}

int32_t msg_watchReady(int32_t watch, uint32_t* ids, int32_t max) {
  if (thePostbox == nullptr || max < 0 || (ids == nullptr && max > 0)) return -1;
  return thePostbox->loopWatchReady(watch, ids, max);
}

int32_t msg_waitAny(const char* const* titles, int32_t count, uint32_t timeoutMs) {
  const internal::InsideWait inside;
  if (!inside.open()) return -1;
  const int32_t found = internal::waitAny(*thePostbox, titles, count, timeoutMs);
  internal::noteTitles(titles, count);
  return found;
}

int32_t msg_waitTakeAnyText(const char* const* titles, int32_t count, char* buffer, size_t size,
                            size_t* needed, uint32_t timeoutMs) {
  const internal::InsideWait inside;
  if (!inside.open()) return -1;
  const int32_t taken =
      internal::waitTakeAnyText(*thePostbox, titles, count, buffer, size, needed, timeoutMs);
  internal::noteTitles(titles, count);
  return taken;
}

void msg_setDropReport(void (*report)(uint32_t id, uint32_t param1, uint32_t param2,
                                      uint32_t param3, const char* text)) {
  internal::theDropReport.store(report, std::memory_order_release);
}

int32_t msg_messagesInQueue(void) {
  return inspectPostbox(0, [](const Postbox& box) { return internal::messagesInQueue(box); });
}

bool msg_take(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::take(box, name, param1, param2, param3);
                            }));
}

bool msg_takeText(const char* title, char* buffer) {
  return takeTextUnlocked(internal::takeText, title, buffer, SIZE_MAX, nullptr);
}

bool msg_takeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(internal::takeText, title, buffer, size, needed);
}

bool msg_takeForce(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::takeForce(box, name, param1, param2, param3);
                            }));
}

bool msg_takeRemoveAll(const char* title, uint32_t* param1, uint32_t* param2) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::takeRemoveAll(box, name, param1, param2);
                            }));
}

bool msg_grab(const char* title, uint32_t* param1, uint32_t* param2) {
  const Title name(title);
  return reportingCollision(title, name, inspectPostbox(false, [&](const Postbox& box) {
                              return internal::grab(box, name, param1, param2);
                            }));
}

bool msg_takeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::takeOldest(box, name, param1, param2, param3);
                            }));
}

bool msg_takeOldestText(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(internal::takeOldestText, title, buffer, size, needed);
}

bool msg_fasttake(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  const Title name(title);
  return reportingCollision(title, name, withPostbox(false, [&](Postbox& box) {
                              return internal::fasttake(box, name, param1, param2, param3);
                            }));
}

bool msg_fasttakeText(const char* title, char* buffer) {
  return takeTextUnlocked(internal::fasttakeText, title, buffer, SIZE_MAX, nullptr);
}

bool msg_fasttakeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(internal::fasttakeText, title, buffer, size, needed);
}

bool msg_delivered(uint32_t id) {
  return inspectPostbox(false, [&](const Postbox& box) { return internal::delivered(box, id); });
}

bool msg_postDelivered(const char* title, uint32_t param1, uint32_t param2) {
  const Title name(title);
  if (thePostbox == nullptr) return false;
  return reportingCollision(
      title, name,
      internal::postDelivered(*thePostbox, name, param1, param2, internal::reportTimeoutToHost,
                              internal::theDropReport.load(std::memory_order_acquire)));
}

bool msg_waitTake(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,
                  uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return false;
  return reportingCollision(
      title, name, internal::waitTake(*thePostbox, name, param1, param2, param3, timeoutMs));
}

bool msg_waitTakeText(const char* title, char* buffer, size_t size, size_t* needed,
                      uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return false;
  return reportingCollision(
      title, name, internal::waitTakeText(*thePostbox, name, buffer, size, needed, timeoutMs));
}

bool msg_waitTakeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,
                        uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return false;
  return reportingCollision(
      title, name, internal::waitTakeOldest(*thePostbox, name, param1, param2, param3, timeoutMs));
}

bool msg_waitTakeOldestText(const char* title, char* buffer, size_t size, size_t* needed,
                            uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return false;
  return reportingCollision(
      title, name,
      internal::waitTakeOldestText(*thePostbox, name, buffer, size, needed, timeoutMs));
}

int32_t msg_waitTakeAny(const char* const* titles, int32_t count, uint32_t* param1,
                        uint32_t* param2, uint32_t* param3, uint32_t timeoutMs) {
  const internal::InsideWait inside;
  if (!inside.open()) return -1;
  const int32_t taken =
      internal::waitTakeAny(*thePostbox, titles, count, param1, param2, param3, timeoutMs);
  internal::noteTitles(titles, count);
  return taken;
}

int32_t msg_waitTakeBatch(const char* title, msg_numbers* numbers, int32_t max,
                          uint32_t timeoutMs) {
  const internal::InsideWait inside;
  const Title name(title);
  if (!inside.open()) return reportingCollision(title, name, 0);
  return reportingCollision(title, name,
                            internal::waitTakeBatch(*thePostbox, name, numbers, max, timeoutMs));
}

int32_t msg_waitTakeAnyBatch(const char* const* titles, int32_t count, msg_numbers* numbers,
                             int32_t max, int32_t* position, uint32_t timeoutMs) {
  const internal::InsideWait inside;
  if (!inside.open()) return 0;
  const int32_t taken =
      internal::waitTakeAnyBatch(*thePostbox, titles, count, numbers, max, position, timeoutMs);
  internal::noteTitles(titles, count);
  return taken;
}

bool msg_waitDelivered(uint32_t id, uint32_t timeoutMs) {
  const internal::InsideWait inside;
  if (!inside.open()) return false;
  return internal::waitDelivered(*thePostbox, id, timeoutMs);
}

void msg_setTimeoutReport(void (*report)(const char* text, const char* caption)) {
  internal::theTimeoutReport.store(report, std::memory_order_release);
}

void msg_setCollisionReport(void (*report)(uint32_t id, const char* title,
                                           const char* earlierTitle)) {
  internal::theCollisions.setReport(report);
}

void msg_shutdown(void) {
  withPostbox([](Postbox& box) { internal::shutdown(box); });
}

void msg_blockTakes(void) {
  withPostbox([](Postbox& box) { internal::blockTakes(box); });
}

void msg_unblockTakes(void) {
  withPostbox([](Postbox& box) { internal::unblockTakes(box); });
}

bool msg_flagUp(void) {
  return inspectPostbox(false, [](const Postbox& box) { return internal::flagUp(box); });
}

bool msg_isShutdown(void) {
  return inspectPostbox(false, [](const Postbox& box) { return internal::isShutdown(box); });
}

bool msg_takesBlocked(void) {
  return inspectPostbox(false, [](const Postbox& box) { return internal::takesBlocked(box); });
}

void msg_clear(void) {
  withPostbox([](Postbox& box) { internal::clear(box); });
}

void msg_print(void) {}

int32_t msg_snapshot(msg_message* messages, int32_t capacity, msg_status* status) {
  if (thePostbox == nullptr) {
    if (status != nullptr) *status = msg_status{};  // no queue: nothing queued
    return 0;
  }
  return thePostbox->inspectWithWaiting([&](const Postbox& box, int waiting) {
    return internal::snapshot(box, waiting, messages, capacity, status);
  });
}

}  // extern "C"

uint32_t msg_post(const char* title, const char* text) { return postTextCopy(title, text); }

bool msg_take(const char* title, char* buffer) {
  return takeTextUnlocked(internal::takeText, title, buffer, SIZE_MAX, nullptr);
}

bool msg_fasttake(const char* title, char* buffer) {
  return takeTextUnlocked(internal::fasttakeText, title, buffer, SIZE_MAX, nullptr);
}

bool msg_take(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(internal::takeText, title, buffer, size, needed);
}

bool msg_fasttake(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(internal::fasttakeText, title, buffer, size, needed);
}
