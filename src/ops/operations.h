// The operations of the library, each on a postbox handed to it. None of them throws.
// Requires: the caller serialises calls on the same postbox (the library holds its lock). The
// operations that take the lock themselves are declared apart, in ops/locking_operations.h.
// What needs no lock is done outside the operations, so that the library can do it before it
// takes the lock or after it releases it: reducing a title to its identifier (Title), copying a
// posted text (copyText) and copying a taken text into the caller's buffer (TextReceiver).
#ifndef POSTBOX_OPS_OPERATIONS_H_
#define POSTBOX_OPS_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "postbox.h"
#include "store/queue.h"

namespace postbox::internal {

// A title as the operations use it: whether one was given, and its identifier, computed when the
// Title is made. Implicit, so that a title's text can be handed to an operation where no lock is
// held; the library makes its Titles before it takes the lock.
class Title {
 public:
  Title(const char* text) noexcept : given_(text != nullptr), id_(makeMsgId(text)) {}
  // A title already reduced to its identifier.
  static Title withId(uint32_t id) noexcept { return Title(id); }
  bool given() const noexcept { return given_; }
  // Whether a post may queue under it: a post returns 0 when it queued nothing, so a title whose
  // identifier is 0 is refused rather than queued with a result that says it was not.
  bool postable() const noexcept { return given_ && id_ != 0; }
  uint32_t id() const noexcept { return id_; }

 private:
  explicit Title(uint32_t id) noexcept : given_(true), id_(id) {}

  bool given_;
  uint32_t id_;
};

// Copies the NUL-terminated `text` into *copy; false when `text` is null or memory ran out.
inline bool copyText(const char* text, SlotText* copy) noexcept {
  if (text == nullptr) return false;
  try {
    *copy = SlotText::copyOf(text);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Copies `size` bytes at `data` into *copy, NULs and "#" alike; false when `data` is null with
// `size` above 0, or memory ran out.
inline bool copyBytes(const void* data, size_t size, SlotText* copy) noexcept {
  if (data == nullptr && size != 0) return false;
  try {
    *copy = SlotText::copyOfBytes(
        std::string_view(size == 0 ? "" : static_cast<const char*>(data), size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Where a text take puts the text it takes: a buffer of `size` bytes, with the size that the text
// and its NUL need stored in *needed (when `needed` is not null). The operation checks the size
// and moves the text out of its slot; deliver() then copies it into the buffer and frees it, which
// the library does once it has released the lock.
class TextReceiver {
 public:
  TextReceiver(char* buffer, size_t size, size_t* needed) noexcept
      : buffer_(buffer), size_(size), needed_(needed) {}
  TextReceiver(const TextReceiver&) = delete;
  TextReceiver& operator=(const TextReceiver&) = delete;

  // A null buffer is allowed only with size 0: then nothing fits, and only the size is learnt.
  bool usable() const noexcept { return buffer_ != nullptr || size_ == 0; }
  // Whether `text` and its NUL fit; stores in *needed what they take.
  bool fits(const SlotText& text) const noexcept {
    const size_t bytes = text.size() + 1;
    if (needed_ != nullptr) *needed_ = bytes;
    return bytes <= size_;
  }
  // Where the slot's text is moved when the take succeeds.
  SlotText* holder() noexcept {
    received_ = true;
    return &text_;
  }
  // Copies the text received, if any, with its NUL into the buffer.
  void deliver() noexcept {
    if (!received_) return;
    std::memcpy(buffer_, text_.c_str(), text_.size() + 1);
    text_ = SlotText();
    received_ = false;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t* needed_;
  SlotText text_;
  bool received_ = false;
};

// Stores `value` in *out unless `out` is null: how every operation reports into its optional
// out-parameters.
inline void writeOut(uint32_t value, uint32_t* out) noexcept {
  if (out != nullptr) *out = value;
}

// A text take into a buffer of `size` bytes, for callers that hold the lock throughout (tests,
// tools): the text is copied before it returns. `buffer` may be null only when `size` is 0.
using TextTake = bool (*)(Postbox&, Title, TextReceiver&) noexcept;
inline bool takeIntoBuffer(TextTake take, Postbox& box, Title title, char* buffer, size_t size,
                           size_t* needed) noexcept {
  TextReceiver receiver(buffer, size, needed);
  const bool taken = take(box, title, receiver);
  receiver.deliver();
  return taken;
}

// ---- Posting (posting.cc) ----
// Each queues the message, stores the title's identifier in *id when `id` is not null, and returns
// true; or returns false when the title or text is null or memory ran out, and then the postbox is
// unchanged. A title at its bound (setLimit) refuses the post (false, nothing changed but the
// bound's count of refusals), or, when it drops its oldest, queues the message and then discards
// the title's oldest message (numeric or text), handing it to *dropped when that is not null.
// Queuing comes first so that a post that runs out of memory has discarded nothing.

// A message a post discarded: what a take of it would have reported.
struct Dropped {
  bool any = false;
  uint32_t id = 0;
  uint32_t param1 = 0, param2 = 0, param3 = 0;
  bool isText = false;
  SlotText text;  // of a text message
};

// Where the host hears of a dropped message: its identifier, the numbers a take would report and
// its text (null for a numeric message).
using DropReport = void (*)(uint32_t id, uint32_t param1, uint32_t param2, uint32_t param3,
                            const char* text);
// Tells `report` (when not null) of `dropped` (when it holds a message). Call it unlocked.
inline void reportDrop(const Dropped& dropped, DropReport report) noexcept {
  if (!dropped.any || report == nullptr) return;
  report(dropped.id, dropped.param1, dropped.param2, dropped.param3,
         dropped.isText ? dropped.text.c_str() : nullptr);
}

bool post(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
          uint32_t* id = nullptr, Dropped* dropped = nullptr) noexcept;
// `text` is the copy that the message keeps.
bool postText(Postbox& box, Title title, SlotText&& text, uint32_t* id = nullptr,
              Dropped* dropped = nullptr) noexcept;
inline bool postText(Postbox& box, Title title, const char* text, uint32_t* id = nullptr) noexcept {
  SlotText copy;
  return copyText(text, &copy) && postText(box, title, std::move(copy), id);
}
bool fastPost(Postbox& box, Title title, uint32_t param1, uint32_t param2, uint32_t param3,
              uint32_t* id = nullptr, Dropped* dropped = nullptr) noexcept;
// Whether identifier `id`'s title is at a bound that refuses posts: what makes a waiting post wait.
bool refusesPosts(Postbox& box, uint32_t id) noexcept;
// Bounds the title at `limit` messages of both kinds (0: no bound), `whenFull` saying what a post
// to the full title does. False for a null title, a negative limit, or when memory ran out.
// Lowering a bound below the title's count discards nothing.
bool setLimit(Postbox& box, Title title, int32_t limit, WhenFull whenFull) noexcept;
// Closes the title to posts: every post form refuses it (false, nothing queued) until it is
// reopened; its queued messages stay. True when it was open; false for a null title, one closed
// already, or when memory ran out.
bool closeTitle(Postbox& box, Title title) noexcept;
// Accepts posts to the title again: true when it was closed.
bool reopenTitle(Postbox& box, Title title) noexcept;
bool isTitleClosed(const Postbox& box, Title title) noexcept;
// The title's queued messages of both kinds (0 for a null title).
int32_t countOf(const Postbox& box, Title title) noexcept;
int32_t messagesInQueue(const Postbox& box) noexcept;

// ---- Taking by title (taking.cc) ----

// Whether a take heeds the block on takes (msg_takeForce does not).
enum class Block { kHeeded, kIgnored };

// The checks that every ordinary take makes, in this order, before it looks at the title.
inline bool takesAllowed(const Postbox& box, Block block = Block::kHeeded) noexcept {
  return !box.switches.shutDown() && (block == Block::kIgnored || !box.switches.takesBlocked()) &&
         box.queue.count() != 0;
}

bool take(Postbox& box, Title title, uint32_t* param1, uint32_t* param2, uint32_t* param3) noexcept;
// A take of the title's highest text message: one that does not fit the receiver stays queued,
// and false is returned with the size it needs in *needed.
bool takeText(Postbox& box, Title title, TextReceiver& receiver) noexcept;
inline bool takeTextBounded(Postbox& box, Title title, char* buffer, size_t size,
                            size_t* needed) noexcept {
  return takeIntoBuffer(takeText, box, title, buffer, size, needed);
}
// takeText into a buffer the caller vouches is large enough.
inline bool takeText(Postbox& box, Title title, char* buffer) noexcept {
  return takeTextBounded(box, title, buffer, SIZE_MAX, nullptr);
}
bool takeForce(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
               uint32_t* param3) noexcept;
bool takeRemoveAll(Postbox& box, Title title, uint32_t* param1, uint32_t* param2) noexcept;

// The oldest-first takes: of the title's messages of the kind, the one posted earliest, wherever it
// sits. Otherwise as take() and takeText(), whose checks and topIndex rule they share.
bool takeOldest(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
                uint32_t* param3) noexcept;
bool takeOldestText(Postbox& box, Title title, TextReceiver& receiver) noexcept;
inline bool takeOldestTextBounded(Postbox& box, Title title, char* buffer, size_t size,
                                  size_t* needed) noexcept {
  return takeIntoBuffer(takeOldestText, box, title, buffer, size, needed);
}
bool grab(const Postbox& box, Title title, uint32_t* param1, uint32_t* param2) noexcept;

// ---- Fast-take sweeps (fasttake.cc) ----

bool fasttake(Postbox& box, Title title, uint32_t* param1, uint32_t* param2,
              uint32_t* param3) noexcept;
// A text step of the sweep: a text that does not fit the receiver stays queued and the sweep
// stays as it was; false is returned with the size it needs in *needed.
bool fasttakeText(Postbox& box, Title title, TextReceiver& receiver) noexcept;
inline bool fasttakeTextBounded(Postbox& box, Title title, char* buffer, size_t size,
                                size_t* needed) noexcept {
  return takeIntoBuffer(fasttakeText, box, title, buffer, size, needed);
}
// fasttakeText into a buffer the caller vouches is large enough.
inline bool fasttakeText(Postbox& box, Title title, char* buffer) noexcept {
  return fasttakeTextBounded(box, title, buffer, SIZE_MAX, nullptr);
}

// ---- Batches (batches.cc) ----
// Each is the single calls in a row within one pass: post() of each in turn, stopping at the first
// that queues nothing; takeOldest() until `max` are taken or none is left.

// Posts numbers[0..count) under `title`; returns how many were queued. The messages the title's
// bound dropped go to *drops (when not null), which must have room reserved for `count`.
int32_t postBatch(Postbox& box, Title title, const msg_numbers* numbers, int32_t count,
                  std::vector<Dropped>* drops = nullptr) noexcept;
// Takes up to `max` of the title's numeric messages, oldest first, into numbers[0..); how many.
int32_t takeBatch(Postbox& box, Title title, msg_numbers* numbers, int32_t max) noexcept;

// ---- Delivery confirmation (delivery.cc) ----

bool delivered(const Postbox& box, uint32_t id) noexcept;

// ---- Control and status (control.cc) ----

void shutdown(Postbox& box) noexcept;
void blockTakes(Postbox& box) noexcept;
void unblockTakes(Postbox& box) noexcept;
bool flagUp(const Postbox& box) noexcept;
void clear(Postbox& box) noexcept;
bool isShutdown(const Postbox& box) noexcept;
bool takesBlocked(const Postbox& box) noexcept;

// ---- Looking into the queue (snapshot.cc) ----

// Fills up to `capacity` entries of `messages` with the queued messages in ascending slot order,
// and *status (with `waiters` threads asleep in the waiting forms); a null `messages` or `status`
// is left out. Returns the number of queued messages, which may exceed `capacity`.
int32_t snapshot(const Postbox& box, int32_t waiters, msg_message* messages, int32_t capacity,
                 msg_status* status) noexcept;

}  // namespace postbox::internal

#endif  // POSTBOX_OPS_OPERATIONS_H_
