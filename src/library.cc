// The exported functions: each runs one operation on the process's postbox under its lock. What
// needs no lock stays outside it: titles are reduced to identifiers (the Title captured by each
// operation is made before the lock is taken), posted texts copied before it, and taken texts
// copied into the caller's buffer after it.
#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "ops/collisions.h"
#include "ops/locking_operations.h"
#include "ops/operations.h"
#include "platform/platform.h"
#include "postbox.h"

namespace postbox {
namespace {

// Created by the load hook; null only when memory ran out at load, and then every call fails.
LockedPostbox* thePostbox = nullptr;

std::atomic<TimeoutReport> theTimeoutReport{nullptr};

CollisionWatch theCollisions;

// Hands back the `result` of a call that named `title`, once the collision report has seen the
// title: with no report set, that costs one test.
template <class Result>
Result named(const char* title, Result result) noexcept {
  if (theCollisions.active()) theCollisions.note(title);
  return result;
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

// A text take of `title` under the lock, whose text is copied into the caller's buffer (and
// freed) once the lock is released.
bool takeTextUnlocked(TextTake take, const char* title, char* buffer, size_t size,
                      size_t* needed) noexcept {
  const Title name(title);
  TextReceiver receiver(buffer, size, needed);
  const bool taken = withPostbox(false, [&](Postbox& box) { return take(box, name, receiver); });
  receiver.deliver();
  return named(title, taken);
}

// withPostbox() for operations that change nothing.
template <class Result, class Operation>
Result inspectPostbox(Result failure, Operation operation) noexcept {
  if (thePostbox == nullptr) return failure;
  return thePostbox->inspect(operation);
}

}  // namespace

void onLoad() noexcept {
  try {
    thePostbox = new LockedPostbox;
  } catch (const std::bad_alloc&) {
    thePostbox = nullptr;
  }
}

void onUnload() noexcept {
  delete thePostbox;
  thePostbox = nullptr;
}

void beforeFork() noexcept {
  theCollisions.holdForFork();
  if (thePostbox != nullptr) thePostbox->holdForFork();
}

void afterForkInParent() noexcept {
  if (thePostbox != nullptr) thePostbox->releaseAfterFork();
  theCollisions.releaseAfterFork();
}

void afterForkInChild() noexcept {
  if (thePostbox != nullptr) thePostbox->resetInChild();
  theCollisions.releaseAfterFork();
}

}  // namespace postbox

using postbox::inspectPostbox;
using postbox::named;
using postbox::Postbox;
using postbox::takeTextUnlocked;
using postbox::Title;
using postbox::withPostbox;

extern "C" {

uint32_t msg_makemsgid(const char* title) { return postbox::makeMsgId(title); }

uint32_t msg_post(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {
  uint32_t id = 0;
  return named(title, withPostbox(0u, [&, title = Title(title)](Postbox& box) {
                 return postbox::post(box, title, param1, param2, param3, &id) ? id : 0;
               }));
}

uint32_t msg_postText(const char* title, const char* text) {
  std::string copy;
  if (!postbox::copyText(text, &copy)) return named(title, 0u);
  uint32_t id = 0;
  return named(title, withPostbox(0u, [&, title = Title(title)](Postbox& box) {
                 return postbox::postText(box, title, std::move(copy), &id) ? id : 0;
               }));
}

uint32_t msg_fastPost(const char* title, uint32_t param1, uint32_t param2, uint32_t param3) {
  uint32_t id = 0;
  return named(title, withPostbox(0u, [&, title = Title(title)](Postbox& box) {
                 return postbox::fastPost(box, title, param1, param2, param3, &id) ? id : 0;
               }));
}

int32_t msg_messagesInQueue(void) {
  return inspectPostbox(0, [](const Postbox& box) { return postbox::messagesInQueue(box); });
}

bool msg_take(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  return named(title, withPostbox(false, [&, title = Title(title)](Postbox& box) {
                 return postbox::take(box, title, param1, param2, param3);
               }));
}

bool msg_takeText(const char* title, char* buffer) {
  return msg_takeTextBounded(title, buffer, SIZE_MAX, nullptr);
}

bool msg_takeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(postbox::takeText, title, buffer, size, needed);
}

bool msg_takeForce(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  return named(title, withPostbox(false, [&, title = Title(title)](Postbox& box) {
                 return postbox::takeForce(box, title, param1, param2, param3);
               }));
}

bool msg_takeRemoveAll(const char* title, uint32_t* param1, uint32_t* param2) {
  return named(title, withPostbox(false, [&, title = Title(title)](Postbox& box) {
                 return postbox::takeRemoveAll(box, title, param1, param2);
               }));
}

bool msg_grab(const char* title, uint32_t* param1, uint32_t* param2) {
  return named(title, inspectPostbox(false, [&, title = Title(title)](const Postbox& box) {
                 return postbox::grab(box, title, param1, param2);
               }));
}

bool msg_takeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  return named(title, withPostbox(false, [&, title = Title(title)](Postbox& box) {
                 return postbox::takeOldest(box, title, param1, param2, param3);
               }));
}

bool msg_takeOldestText(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(postbox::takeOldestText, title, buffer, size, needed);
}

bool msg_fasttake(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3) {
  return named(title, withPostbox(false, [&, title = Title(title)](Postbox& box) {
                 return postbox::fasttake(box, title, param1, param2, param3);
               }));
}

bool msg_fasttakeText(const char* title, char* buffer) {
  return msg_fasttakeTextBounded(title, buffer, SIZE_MAX, nullptr);
}

bool msg_fasttakeTextBounded(const char* title, char* buffer, size_t size, size_t* needed) {
  return takeTextUnlocked(postbox::fasttakeText, title, buffer, size, needed);
}

bool msg_delivered(uint32_t id) {
  return inspectPostbox(false, [&](const Postbox& box) { return postbox::delivered(box, id); });
}

bool msg_postDelivered(const char* title, uint32_t param1, uint32_t param2) {
  if (postbox::thePostbox == nullptr) return false;
  return named(title, postbox::postDelivered(*postbox::thePostbox, title, param1, param2,
                                             postbox::reportTimeoutToHost));
}

bool msg_waitTake(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,
                  uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return false;
  return named(title,
               postbox::waitTake(*postbox::thePostbox, title, param1, param2, param3, timeoutMs));
}

bool msg_waitTakeText(const char* title, char* buffer, size_t size, size_t* needed,
                      uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return false;
  return named(title,
               postbox::waitTakeText(*postbox::thePostbox, title, buffer, size, needed, timeoutMs));
}

bool msg_waitTakeOldest(const char* title, uint32_t* param1, uint32_t* param2, uint32_t* param3,
                        uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return false;
  return named(title, postbox::waitTakeOldest(*postbox::thePostbox, title, param1, param2, param3,
                                              timeoutMs));
}

bool msg_waitTakeOldestText(const char* title, char* buffer, size_t size, size_t* needed,
                            uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return false;
  return named(title, postbox::waitTakeOldestText(*postbox::thePostbox, title, buffer, size, needed,
                                                  timeoutMs));
}

int32_t msg_waitTakeAny(const char* const* titles, int32_t count, uint32_t* param1,
                        uint32_t* param2, uint32_t* param3, uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return -1;
  const int32_t taken =
      postbox::waitTakeAny(*postbox::thePostbox, titles, count, param1, param2, param3, timeoutMs);
  if (titles != nullptr && postbox::theCollisions.active()) {
    for (int32_t i = 0; i < count; ++i) postbox::theCollisions.note(titles[i]);
  }
  return taken;
}

bool msg_waitDelivered(uint32_t id, uint32_t timeoutMs) {
  if (postbox::thePostbox == nullptr) return false;
  return postbox::waitDelivered(*postbox::thePostbox, id, timeoutMs);
}

void msg_setTimeoutReport(void (*report)(const char* text, const char* caption)) {
  postbox::theTimeoutReport.store(report, std::memory_order_release);
}

void msg_setCollisionReport(void (*report)(uint32_t id, const char* title,
                                           const char* earlierTitle)) {
  postbox::theCollisions.setReport(report);
}

void msg_shutdown(void) {
  withPostbox([](Postbox& box) { postbox::shutdown(box); });
}

void msg_blockTakes(void) {
  withPostbox([](Postbox& box) { postbox::blockTakes(box); });
}

void msg_unblockTakes(void) {
  withPostbox([](Postbox& box) { postbox::unblockTakes(box); });
}

bool msg_flagUp(void) {
  return inspectPostbox(false, [](const Postbox& box) { return postbox::flagUp(box); });
}

bool msg_isShutdown(void) {
  return inspectPostbox(false, [](const Postbox& box) { return postbox::isShutdown(box); });
}

bool msg_takesBlocked(void) {
  return inspectPostbox(false, [](const Postbox& box) { return postbox::takesBlocked(box); });
}

void msg_clear(void) {
  withPostbox([](Postbox& box) { postbox::clear(box); });
}

void msg_print(void) {}

int32_t msg_snapshot(msg_message* messages, int32_t capacity, msg_status* status) {
  if (postbox::thePostbox == nullptr) {
    if (status != nullptr) *status = msg_status{};  // no queue: nothing queued
    return 0;
  }
  return postbox::thePostbox->inspectWithWaiting([&](const Postbox& box, int waiting) {
    return postbox::snapshot(box, waiting, messages, capacity, status);
  });
}

}  // extern "C"

uint32_t msg_post(const char* title, const char* text) { return msg_postText(title, text); }

bool msg_take(const char* title, char* buffer) { return msg_takeText(title, buffer); }

bool msg_fasttake(const char* title, char* buffer) { return msg_fasttakeText(title, buffer); }

bool msg_take(const char* title, char* buffer, size_t size, size_t* needed) {
  return msg_takeTextBounded(title, buffer, size, needed);
}

bool msg_fasttake(const char* title, char* buffer, size_t size, size_t* needed) {
  return msg_fasttakeTextBounded(title, buffer, size, needed);
}
