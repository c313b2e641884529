// postbox.hpp: the queue in modern C++ — titles and texts as std::string_view, results as
// std::optional, texts as std::string, timeouts as std::chrono durations. Header-only, over the C
// functions of postbox.h alone, so it works with any compiler that can call them (MSVC included).
//
//   postbox::post("job", 7);
//   if (auto job = postbox::waitTake("job", std::chrono::milliseconds(500))) use(job->param1);
//   std::optional<std::string> note = postbox::takeText("note");
//
// Titles and texts: a title that contains a NUL byte is refused (a post returns 0, a take finds
// nothing), since the C functions would see only the part before it. Texts are bytes: one with
// NULs inside is posted whole (msg_postBytes), and the text takes return every byte. Titles shorter
// than 64 bytes are copied to the stack; longer ones to a std::string, which is the only way the
// title functions can throw (std::bad_alloc). The text takes build a std::string and throw only
// std::bad_alloc. Everything else is noexcept.
//
// Batches take and fill arrays of Numbers (msg_numbers), or std::span of them in C++20:
//
//   postbox::Numbers jobs[64];  ...
//   postbox::postBatch("job", jobs, 64);
//   size_t got = postbox::waitTakeBatch("job", jobs, 64, std::chrono::milliseconds(500));
#ifndef POSTBOX_HPP_
#define POSTBOX_HPP_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <optional>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <cstddef>
#include <span>
#endif
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "postbox.h"

inline bool operator==(const msg_numbers& a, const msg_numbers& b) noexcept {
  return a.param1 == b.param1 && a.param2 == b.param2 && a.param3 == b.param3;
}
inline bool operator!=(const msg_numbers& a, const msg_numbers& b) noexcept { return !(a == b); }

namespace postbox {

// The three numbers of a numeric message: the C struct itself, so that arrays of them go to the
// batch functions as they are.
using Numbers = msg_numbers;

// What msg_takeRemoveAll and msg_grab report: the first two numbers.
struct Pair {
  uint32_t param1, param2;
  friend bool operator==(const Pair& a, const Pair& b) noexcept {
    return a.param1 == b.param1 && a.param2 == b.param2;
  }
  friend bool operator!=(const Pair& a, const Pair& b) noexcept { return !(a == b); }
};

// One consistent picture of the queue (msg_snapshot).
struct Snapshot {
  std::vector<msg_message> messages;  // in ascending slot order
  msg_status status;
};

// The reports take plain functions (a capture-less lambda converts to one): the library keeps a
// bare function pointer with no argument for user data, so a capture would have nowhere to live.
using TimeoutReport = void(POSTBOX_CALL*)(const char* text, const char* caption);
using DropReport = void(POSTBOX_CALL*)(uint32_t id, uint32_t param1, uint32_t param2,
                                       uint32_t param3, const char* text);
using TitleStatus = msg_title_status;

// What a post to a title at its bound does.
enum class WhenFull : int32_t {
  kRefuse = MSG_FULL_REFUSE,          // it queues nothing and returns 0
  kDropOldest = MSG_FULL_DROP_OLDEST  // it queues the message and discards the title's oldest
};
using CollisionReport = void(POSTBOX_CALL*)(uint32_t id, const char* title,
                                            const char* earlierTitle);

namespace detail {

// `text` with a NUL after it, as the C functions take it; empty (no c_str()) when `text` holds a
// NUL itself.
class CString {
 public:
  explicit CString(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return;
    if (text.size() < sizeof inline_) {
      std::memcpy(inline_, text.data(), text.size());
      inline_[text.size()] = '\0';
      pointer_ = inline_;
    } else {
      long_.assign(text);
      pointer_ = long_.c_str();
    }
  }
  CString(const CString&) = delete;
  CString& operator=(const CString&) = delete;

  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  const char* c_str() const noexcept { return pointer_; }

 private:
  char inline_[64];
  std::string long_;
  const char* pointer_ = nullptr;
};

// A timeout for the C functions: negative is 0 (one try), and one too long for 32 bits of
// milliseconds is the longest that is not MSG_WAIT_FOREVER.
inline uint32_t milliseconds(std::chrono::milliseconds timeout) noexcept {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() >= static_cast<long long>(MSG_WAIT_FOREVER)) return MSG_WAIT_FOREVER - 1;
  return static_cast<uint32_t>(timeout.count());
}

// The numeric take among the C++ overloads of msg_take and msg_fasttake.
using NumericTake = bool(POSTBOX_CALL*)(const char*, uint32_t*, uint32_t*, uint32_t*);

template <class Take>
std::optional<Numbers> numbers(std::string_view title, Take take) {
  const CString name(title);
  Numbers n{0, 0, 0};
  if (!name || !take(name.c_str(), &n.param1, &n.param2, &n.param3)) return std::nullopt;
  return n;
}

// Runs a bounded text take `take(title, buffer, size, &needed)` until it succeeds or finds no
// text: a text larger than the buffer stays queued and reports its size, and the take is tried
// again with room for it (a racing post may have put a larger one there meanwhile).
template <class Take>
std::optional<std::string> text(std::string_view title, Take take) {
  const CString name(title);
  if (!name) return std::nullopt;
  char first[256];
  size_t needed = 0;
  if (take(name.c_str(), first, sizeof first, &needed)) return std::string(first, needed - 1);
  std::string buffer;
  while (needed > buffer.size() && needed > sizeof first) {
    buffer.resize(needed);
    needed = 0;
    if (take(name.c_str(), &buffer[0], buffer.size(), &needed)) {
      buffer.resize(needed - 1);
      return buffer;
    }
  }
  return std::nullopt;
}

}  // namespace detail

// ---- Version ----

// The loaded library's version, "MAJOR.MINOR.PATCH" (msg_version); POSTBOX_VERSION_MAJOR and
// its kin are the version of the header compiled in.
[[nodiscard]] inline std::string_view version() noexcept { return msg_version(); }

// ---- Identifiers and posting ----

// The title's identifier (msg_makemsgid); 0 for a title with a NUL inside.
[[nodiscard]] inline uint32_t makeId(std::string_view title) {
  const detail::CString name(title);
  return name ? msg_makemsgid(name.c_str()) : 0;
}

// Each returns the title's identifier, or 0 when nothing was queued.
inline uint32_t post(std::string_view title, uint32_t param1, uint32_t param2 = 0,
                     uint32_t param3 = 0) {
  const detail::CString name(title);
  return name ? msg_post(name.c_str(), param1, param2, param3) : 0;
}
// A text without NULs goes as msg_postText takes it (so "#" is the no-text marker); one with NULs
// inside goes whole, as postBytes() posts it.
inline uint32_t postText(std::string_view title, std::string_view text) {
  const detail::CString name(title);
  if (!name) return 0;
  const detail::CString body(text);
  return body ? msg_postText(name.c_str(), body.c_str())
              : msg_postBytes(name.c_str(), text.data(), text.size());
}
// Exactly these bytes as a text message, NULs included; "#" too is a text here. `data` may be
// null when `size` is 0.
inline uint32_t postBytes(std::string_view title, const void* data, size_t size) {
  const detail::CString name(title);
  return name ? msg_postBytes(name.c_str(), data, size) : 0;
}
inline uint32_t postBytes(std::string_view title, std::string_view bytes) {
  return postBytes(title, bytes.data(), bytes.size());
}
inline uint32_t fastPost(std::string_view title, uint32_t param1, uint32_t param2 = 0,
                         uint32_t param3 = 0) {
  const detail::CString name(title);
  return name ? msg_fastPost(name.c_str(), param1, param2, param3) : 0;
}
[[nodiscard]] inline int32_t messagesInQueue() noexcept { return msg_messagesInQueue(); }

// ---- Taking: each returns what it took, or nothing ----

[[nodiscard]] inline std::optional<Numbers> take(std::string_view title) {
  return detail::numbers(title, static_cast<detail::NumericTake>(msg_take));
}
[[nodiscard]] inline std::optional<std::string> takeText(std::string_view title) {
  return detail::text(title, msg_takeTextBounded);
}
[[nodiscard]] inline std::optional<Numbers> takeForce(std::string_view title) {
  return detail::numbers(title, msg_takeForce);
}
[[nodiscard]] inline std::optional<Numbers> takeOldest(std::string_view title) {
  return detail::numbers(title, msg_takeOldest);
}
[[nodiscard]] inline std::optional<std::string> takeOldestText(std::string_view title) {
  return detail::text(title, msg_takeOldestText);
}
// The lowest message of the title and its duplicates.
[[nodiscard]] inline std::optional<Pair> takeRemoveAll(std::string_view title) {
  const detail::CString name(title);
  Pair p{0, 0};
  if (!name || !msg_takeRemoveAll(name.c_str(), &p.param1, &p.param2)) return std::nullopt;
  return p;
}
// The lowest message of the title, left queued.
[[nodiscard]] inline std::optional<Pair> grab(std::string_view title) {
  const detail::CString name(title);
  Pair p{0, 0};
  if (!name || !msg_grab(name.c_str(), &p.param1, &p.param2)) return std::nullopt;
  return p;
}
// The next message of the sweep (msg_fasttake).
[[nodiscard]] inline std::optional<Numbers> fasttake(std::string_view title) {
  return detail::numbers(title, static_cast<detail::NumericTake>(msg_fasttake));
}
[[nodiscard]] inline std::optional<std::string> fasttakeText(std::string_view title) {
  return detail::text(title, msg_fasttakeTextBounded);
}

// ---- Waiting ----
// Each waits until `timeout` has passed, or with no deadline in the forms without one.

namespace detail {

using NumericWait = bool(POSTBOX_CALL*)(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t);

inline std::optional<Numbers> waitNumbers(std::string_view title, uint32_t timeoutMs,
                                          NumericWait wait) {
  return numbers(title, [=](const char* t, uint32_t* a, uint32_t* b, uint32_t* c) {
    return wait(t, a, b, c, timeoutMs);
  });
}

}  // namespace detail

[[nodiscard]] inline std::optional<Numbers> waitTake(std::string_view title,
                                                     std::chrono::milliseconds timeout) {
  return detail::waitNumbers(title, detail::milliseconds(timeout), msg_waitTake);
}
[[nodiscard]] inline std::optional<Numbers> waitTake(std::string_view title) {
  return detail::waitNumbers(title, MSG_WAIT_FOREVER, msg_waitTake);
}
[[nodiscard]] inline std::optional<Numbers> waitTakeOldest(std::string_view title,
                                                           std::chrono::milliseconds timeout) {
  return detail::waitNumbers(title, detail::milliseconds(timeout), msg_waitTakeOldest);
}
[[nodiscard]] inline std::optional<Numbers> waitTakeOldest(std::string_view title) {
  return detail::waitNumbers(title, MSG_WAIT_FOREVER, msg_waitTakeOldest);
}

namespace detail {

// One deadline for a wait that calls a C form more than once: each call is given what is left of
// the timeout, the first all of it.
class Deadline {
 public:
  explicit Deadline(uint32_t timeoutMs)
      : timeoutMs_(timeoutMs), at_(Clock::now() + std::chrono::milliseconds(timeoutMs)) {}
  uint32_t next() {
    if (std::exchange(first_, false) || timeoutMs_ == MSG_WAIT_FOREVER) return timeoutMs_;
    const Clock::time_point now = Clock::now();
    return now < at_ ? milliseconds(std::chrono::ceil<std::chrono::milliseconds>(at_ - now)) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const uint32_t timeoutMs_;
  const Clock::time_point at_;
  bool first_ = true;
};

// A waiting text take: the C form fails at once on a text that does not fit; then the text is
// there, and the take is tried again at once with room for it, until the deadline.
template <class WaitTake>
std::optional<std::string> waitText(std::string_view title, uint32_t timeoutMs, WaitTake wait) {
  Deadline deadline(timeoutMs);
  return text(title, [&](const char* t, char* buffer, size_t size, size_t* needed) {
    return wait(t, buffer, size, needed, deadline.next());
  });
}

}  // namespace detail

[[nodiscard]] inline std::optional<std::string> waitTakeText(std::string_view title,
                                                             std::chrono::milliseconds timeout) {
  return detail::waitText(title, detail::milliseconds(timeout), msg_waitTakeText);
}
[[nodiscard]] inline std::optional<std::string> waitTakeText(std::string_view title) {
  return detail::waitText(title, MSG_WAIT_FOREVER, msg_waitTakeText);
}
[[nodiscard]] inline std::optional<std::string> waitTakeOldestText(
    std::string_view title, std::chrono::milliseconds timeout) {
  return detail::waitText(title, detail::milliseconds(timeout), msg_waitTakeOldestText);
}
[[nodiscard]] inline std::optional<std::string> waitTakeOldestText(std::string_view title) {
  return detail::waitText(title, MSG_WAIT_FOREVER, msg_waitTakeOldestText);
}

namespace detail {

// The titles as C strings, or nothing when one has a NUL inside. `names` keeps them.
inline std::optional<std::vector<const char*>> cTitles(
    std::initializer_list<std::string_view> titles, std::vector<std::string>& names) {
  names.assign(titles.begin(), titles.end());
  std::vector<const char*> pointers;
  for (const std::string& name : names) {
    if (name.find('\0') != std::string::npos) return std::nullopt;
    pointers.push_back(name.c_str());
  }
  return pointers;
}

inline std::optional<std::pair<size_t, Numbers>> waitAny(
    std::initializer_list<std::string_view> titles, uint32_t timeoutMs) {
  std::vector<std::string> names;
  const std::optional<std::vector<const char*>> pointers = cTitles(titles, names);
  if (!pointers) return std::nullopt;
  Numbers n{0, 0, 0};
  const int32_t which = msg_waitTakeAny(pointers->data(), static_cast<int32_t>(pointers->size()),
                                        &n.param1, &n.param2, &n.param3, timeoutMs);
  if (which < 0) return std::nullopt;
  return std::make_pair(static_cast<size_t>(which), n);
}

inline std::optional<size_t> waitAnyMessage(std::initializer_list<std::string_view> titles,
                                            uint32_t timeoutMs) {
  std::vector<std::string> names;
  const std::optional<std::vector<const char*>> pointers = cTitles(titles, names);
  if (!pointers) return std::nullopt;
  const int32_t which =
      msg_waitAny(pointers->data(), static_cast<int32_t>(pointers->size()), timeoutMs);
  if (which < 0) return std::nullopt;
  return static_cast<size_t>(which);
}

// msg_waitTakeAnyText with a buffer that grows to the text found (the take is tried again, until
// the one deadline).
inline std::optional<std::pair<size_t, std::string>> waitAnyText(
    std::initializer_list<std::string_view> titles, uint32_t timeoutMs) {
  std::vector<std::string> names;
  const std::optional<std::vector<const char*>> pointers = cTitles(titles, names);
  if (!pointers) return std::nullopt;
  std::string buffer(256, '\0');
  Deadline deadline(timeoutMs);
  for (;;) {
    size_t needed = 0;
    const int32_t which =
        msg_waitTakeAnyText(pointers->data(), static_cast<int32_t>(pointers->size()), &buffer[0],
                            buffer.size(), &needed, deadline.next());
    if (which >= 0) {
      buffer.resize(needed - 1);
      return std::make_pair(static_cast<size_t>(which), buffer);
    }
    if (needed <= buffer.size()) return std::nullopt;
    buffer.resize(needed);
  }
}

}  // namespace detail

// Waits for a numeric message of any of `titles` and takes the oldest of the first listed that has
// one: its position in `titles` and its numbers; nothing at the deadline, after shutdown, for no
// titles or a title with a NUL inside. (The titles are copied to strings: it allocates.)
[[nodiscard]] inline std::optional<std::pair<size_t, Numbers>> waitTakeAny(
    std::initializer_list<std::string_view> titles, std::chrono::milliseconds timeout) {
  return detail::waitAny(titles, detail::milliseconds(timeout));
}
[[nodiscard]] inline std::optional<std::pair<size_t, Numbers>> waitTakeAny(
    std::initializer_list<std::string_view> titles) {
  return detail::waitAny(titles, MSG_WAIT_FOREVER);
}

// Waits, taking nothing, until one of `titles` has a message of either kind: the position of the
// first listed that has one; nothing at the deadline, after shutdown, for no titles or a title
// with a NUL inside.
[[nodiscard]] inline std::optional<size_t> waitAny(std::initializer_list<std::string_view> titles,
                                                   std::chrono::milliseconds timeout) {
  return detail::waitAnyMessage(titles, detail::milliseconds(timeout));
}
[[nodiscard]] inline std::optional<size_t> waitAny(std::initializer_list<std::string_view> titles) {
  return detail::waitAnyMessage(titles, MSG_WAIT_FOREVER);
}
// waitTakeAny for texts: the position and the oldest text of the first listed title that has one.
[[nodiscard]] inline std::optional<std::pair<size_t, std::string>> waitTakeAnyText(
    std::initializer_list<std::string_view> titles, std::chrono::milliseconds timeout) {
  return detail::waitAnyText(titles, detail::milliseconds(timeout));
}
[[nodiscard]] inline std::optional<std::pair<size_t, std::string>> waitTakeAnyText(
    std::initializer_list<std::string_view> titles) {
  return detail::waitAnyText(titles, MSG_WAIT_FOREVER);
}

// ---- Batches: many numeric messages in one call and one pass through the queue ----

namespace detail {
// A count for the C functions, which take at most INT32_MAX at once.
inline int32_t batchCount(size_t count) noexcept {
  return count > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

inline size_t waitTakeBatch(std::string_view title, Numbers* numbers, size_t max,
                            uint32_t timeoutMs) {
  const CString name(title);
  if (!name) return 0;
  const int32_t taken = msg_waitTakeBatch(name.c_str(), numbers, batchCount(max), timeoutMs);
  return static_cast<size_t>(taken);
}

inline std::optional<std::pair<size_t, size_t>> waitTakeAnyBatch(
    std::initializer_list<std::string_view> titles, Numbers* numbers, size_t max,
    uint32_t timeoutMs) {
  std::vector<std::string> names;
  const std::optional<std::vector<const char*>> pointers = cTitles(titles, names);
  if (!pointers) return std::nullopt;
  int32_t which = -1;
  const int32_t taken =
      msg_waitTakeAnyBatch(pointers->data(), static_cast<int32_t>(pointers->size()), numbers,
                           batchCount(max), &which, timeoutMs);
  if (taken <= 0) return std::nullopt;
  return std::make_pair(static_cast<size_t>(which), static_cast<size_t>(taken));
}
}  // namespace detail

// Posts numbers[0..count) in order, as that many post() calls in a row with nothing in between;
// how many were queued (a title at a bound that refuses stops the batch there).
inline size_t postBatch(std::string_view title, const Numbers* numbers, size_t count) {
  const detail::CString name(title);
  if (!name) return 0;
  return static_cast<size_t>(msg_postBatch(name.c_str(), numbers, detail::batchCount(count)));
}
// Takes up to `max` numeric messages, oldest first, into numbers[0..); how many.
[[nodiscard]] inline size_t takeBatch(std::string_view title, Numbers* numbers, size_t max) {
  const detail::CString name(title);
  if (!name) return 0;
  return static_cast<size_t>(msg_takeBatch(name.c_str(), numbers, detail::batchCount(max)));
}
// takeBatch() that waits for at least one message; 0 at the deadline or after shutdown.
[[nodiscard]] inline size_t waitTakeBatch(std::string_view title, Numbers* numbers, size_t max,
                                          std::chrono::milliseconds timeout) {
  return detail::waitTakeBatch(title, numbers, max, detail::milliseconds(timeout));
}
[[nodiscard]] inline size_t waitTakeBatch(std::string_view title, Numbers* numbers, size_t max) {
  return detail::waitTakeBatch(title, numbers, max, MSG_WAIT_FOREVER);
}
// waitTakeAny() for a pool that drains: up to `max` of the first listed title that has any, into
// numbers[0..); the title's position and how many were taken.
[[nodiscard]] inline std::optional<std::pair<size_t, size_t>> waitTakeAnyBatch(
    std::initializer_list<std::string_view> titles, Numbers* numbers, size_t max,
    std::chrono::milliseconds timeout) {
  return detail::waitTakeAnyBatch(titles, numbers, max, detail::milliseconds(timeout));
}
[[nodiscard]] inline std::optional<std::pair<size_t, size_t>> waitTakeAnyBatch(
    std::initializer_list<std::string_view> titles, Numbers* numbers, size_t max) {
  return detail::waitTakeAnyBatch(titles, numbers, max, MSG_WAIT_FOREVER);
}

#if __cplusplus >= 202002L && __has_include(<span>)
// Exactly these bytes as a text message, as postBytes() posts them.
inline uint32_t postBytes(std::string_view title, std::span<const std::byte> bytes) {
  return postBytes(title, bytes.data(), bytes.size());
}
inline size_t postBatch(std::string_view title, std::span<const Numbers> numbers) {
  return postBatch(title, numbers.data(), numbers.size());
}
[[nodiscard]] inline size_t takeBatch(std::string_view title, std::span<Numbers> numbers) {
  return takeBatch(title, numbers.data(), numbers.size());
}
[[nodiscard]] inline size_t waitTakeBatch(std::string_view title, std::span<Numbers> numbers,
                                          std::chrono::milliseconds timeout) {
  return waitTakeBatch(title, numbers.data(), numbers.size(), timeout);
}
[[nodiscard]] inline size_t waitTakeBatch(std::string_view title, std::span<Numbers> numbers) {
  return waitTakeBatch(title, numbers.data(), numbers.size());
}
#endif

// ---- Event loops ----

// A watch over titles for an event loop (msg_watch): its fd() (POSIX) or handle() (Windows) is
// ready while one of the titles has a message and takes are not blocked, and after shutdown.
// Unwatches when it goes; moves, does not copy. A watch that failed is false.
class Watch {
 public:
  explicit Watch(std::initializer_list<std::string_view> titles) {
    std::vector<std::string> names;
    const std::optional<std::vector<const char*>> pointers = detail::cTitles(titles, names);
    if (pointers) number_ = msg_watch(pointers->data(), static_cast<int32_t>(pointers->size()));
  }
  ~Watch() {
    if (number_ > 0) msg_unwatch(number_);
  }
  Watch(Watch&& other) noexcept : number_(std::exchange(other.number_, -1)) {}
  Watch& operator=(Watch&& other) noexcept {
    if (this != &other) {
      if (number_ > 0) msg_unwatch(number_);
      number_ = std::exchange(other.number_, -1);
    }
    return *this;
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  explicit operator bool() const noexcept { return number_ > 0; }
  [[nodiscard]] int32_t number() const noexcept { return number_; }
  [[nodiscard]] int fd() const noexcept { return msg_watchFd(number_); }
  [[nodiscard]] void* handle() const noexcept { return msg_watchHandle(number_); }

  // Adds a title to the watch, or takes one away (msg_watchAdd, msg_watchRemove); false for a
  // title with a NUL inside.
  bool add(std::string_view title) {
    const detail::CString name(title);
    return name && msg_watchAdd(number_, name.c_str());
  }
  bool remove(std::string_view title) {
    const detail::CString name(title);
    return name && msg_watchRemove(number_, name.c_str());
  }
  // The identifiers of the watch's ready titles (msg_watchReady: a message of its kind queued, or
  // closed with none left), the one ready longest first; empty for a watch that failed.
  [[nodiscard]] std::vector<uint32_t> ready() const {
    std::vector<uint32_t> ids(16);
    for (;;) {
      const int32_t found = msg_watchReady(number_, ids.data(), static_cast<int32_t>(ids.size()));
      if (found <= static_cast<int32_t>(ids.size())) {
        ids.resize(found < 0 ? 0 : static_cast<size_t>(found));
        return ids;
      }
      ids.resize(static_cast<size_t>(found));  // more became ready meanwhile: again, larger
    }
  }

 private:
  int32_t number_ = -1;
};

// ---- Delivery ----

[[nodiscard]] inline bool delivered(uint32_t id) noexcept { return msg_delivered(id); }
[[nodiscard]] inline bool waitDelivered(uint32_t id, std::chrono::milliseconds timeout) noexcept {
  return msg_waitDelivered(id, detail::milliseconds(timeout));
}
// Posts and checks up to 2000001 times whether another thread took the message; false, after the
// timeout report, when it did not.
inline bool postDelivered(std::string_view title, uint32_t param1, uint32_t param2 = 0) {
  const detail::CString name(title);
  return name && msg_postDelivered(name.c_str(), param1, param2);
}
inline void setTimeoutReport(TimeoutReport report) noexcept { msg_setTimeoutReport(report); }

// ---- Bounded titles ----

// Bounds the title at `maxMessages` queued messages of both kinds (0: no bound); false for a title
// with a NUL inside or a negative bound.
inline bool setLimit(std::string_view title, int32_t maxMessages,
                     WhenFull whenFull = WhenFull::kRefuse) {
  const detail::CString name(title);
  return name && msg_setLimit(name.c_str(), maxMessages, static_cast<int32_t>(whenFull));
}
// Posts that wait while the title is at a bound that refuses posts: the identifier, or 0 at the
// deadline (or at once after shutdown while the title is full). Without a timeout: no deadline.
inline uint32_t waitPost(std::string_view title, uint32_t param1, uint32_t param2, uint32_t param3,
                         std::chrono::milliseconds timeout) {
  const detail::CString name(title);
  return name ? msg_waitPost(name.c_str(), param1, param2, param3, detail::milliseconds(timeout))
              : 0;
}
inline uint32_t waitPost(std::string_view title, uint32_t param1, uint32_t param2 = 0,
                         uint32_t param3 = 0) {
  const detail::CString name(title);
  return name ? msg_waitPost(name.c_str(), param1, param2, param3, MSG_WAIT_FOREVER) : 0;
}
// ---- Closing titles ----

// Closes the title (msg_closeTitle): posts to it are refused, what is queued is taken as usual,
// and once none is left the waiting takes of it return without a message. True when it was open.
inline bool closeTitle(std::string_view title) {
  const detail::CString name(title);
  return name && msg_closeTitle(name.c_str());
}
// Accepts posts to the title again: true when it was closed.
inline bool reopenTitle(std::string_view title) {
  const detail::CString name(title);
  return name && msg_reopenTitle(name.c_str());
}
[[nodiscard]] inline bool isTitleClosed(std::string_view title) {
  const detail::CString name(title);
  return name && msg_isTitleClosed(name.c_str());
}

// A title's messages as an input range: each waited for with `kTake`, oldest first, until the
// title is closed and has none left (or after shutdown). See messages() and texts().
template <class Message, std::optional<Message> (*kTake)(std::string_view)>
class MessageRange {
 public:
  explicit MessageRange(std::string_view title) : title_(title) {}

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Message;
    using difference_type = std::ptrdiff_t;
    using pointer = const Message*;
    using reference = const Message&;

    iterator() = default;  // the end
    explicit iterator(MessageRange* range) : range_(range) { ++*this; }
    reference operator*() const { return *range_->current_; }
    pointer operator->() const { return &*range_->current_; }
    // Waits for the next message; at the end once none can come.
    iterator& operator++() {
      range_->current_ = kTake(range_->title_);
      if (!range_->current_) range_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.range_ == b.range_; }
    friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

   private:
    MessageRange* range_ = nullptr;
  };

  // The first message, waited for: begin() once per range.
  iterator begin() { return iterator(this); }
  iterator end() { return iterator(); }

 private:
  std::string title_;
  std::optional<Message> current_;
};

// The title's numeric messages, until it is closed and drained:
//   for (const postbox::Numbers& job : postbox::messages("job")) run(job);
inline MessageRange<Numbers, waitTakeOldest> messages(std::string_view title) {
  return MessageRange<Numbers, waitTakeOldest>(title);
}
// The title's texts, until it is closed and has none left.
inline MessageRange<std::string, waitTakeOldestText> texts(std::string_view title) {
  return MessageRange<std::string, waitTakeOldestText>(title);
}

namespace detail {
inline uint32_t waitPostText(std::string_view title, std::string_view text, uint32_t timeoutMs) {
  const CString name(title);
  if (!name) return 0;
  const CString body(text);
  return body ? msg_waitPostText(name.c_str(), body.c_str(), timeoutMs)
              : msg_waitPostBytes(name.c_str(), text.data(), text.size(), timeoutMs);
}
inline uint32_t waitPostBytes(std::string_view title, std::string_view bytes, uint32_t timeoutMs) {
  const CString name(title);
  return name ? msg_waitPostBytes(name.c_str(), bytes.data(), bytes.size(), timeoutMs) : 0;
}
}  // namespace detail
// The text as postText() posts it, or exactly its bytes as postBytes() does.
inline uint32_t waitPostText(std::string_view title, std::string_view text,
                             std::chrono::milliseconds timeout) {
  return detail::waitPostText(title, text, detail::milliseconds(timeout));
}
inline uint32_t waitPostText(std::string_view title, std::string_view text) {
  return detail::waitPostText(title, text, MSG_WAIT_FOREVER);
}
inline uint32_t waitPostBytes(std::string_view title, std::string_view bytes,
                              std::chrono::milliseconds timeout) {
  return detail::waitPostBytes(title, bytes, detail::milliseconds(timeout));
}
inline uint32_t waitPostBytes(std::string_view title, std::string_view bytes) {
  return detail::waitPostBytes(title, bytes, MSG_WAIT_FOREVER);
}
// The title's queued messages, both kinds.
[[nodiscard]] inline int32_t countOf(std::string_view title) {
  const detail::CString name(title);
  return name ? msg_countOf(name.c_str()) : 0;
}
// The title's messages, bound, counts of drops and refusals, and waiting threads; nothing for a
// title with a NUL inside.
[[nodiscard]] inline std::optional<TitleStatus> titleStatus(std::string_view title) {
  const detail::CString name(title);
  TitleStatus status{};
  if (!name || !msg_titleStatus(name.c_str(), &status)) return std::nullopt;
  return status;
}
inline void setDropReport(DropReport report) noexcept { msg_setDropReport(report); }

// ---- Control and status ----

inline void shutdown() noexcept { msg_shutdown(); }
inline void blockTakes() noexcept { msg_blockTakes(); }
inline void unblockTakes() noexcept { msg_unblockTakes(); }
[[nodiscard]] inline bool flagUp() noexcept { return msg_flagUp(); }
[[nodiscard]] inline bool isShutdown() noexcept { return msg_isShutdown(); }
[[nodiscard]] inline bool takesBlocked() noexcept { return msg_takesBlocked(); }
inline void clear() noexcept { msg_clear(); }

// ---- Looking into the queue ----

// Every queued message at one moment (looked at again when more were queued than there was room
// for), and the queue's state.
[[nodiscard]] inline Snapshot snapshot() {
  Snapshot picture{{}, msg_status{}};
  picture.messages.resize(64);
  for (;;) {
    const int32_t count = msg_snapshot(
        picture.messages.data(), static_cast<int32_t>(picture.messages.size()), &picture.status);
    if (count <= static_cast<int32_t>(picture.messages.size())) {
      picture.messages.resize(static_cast<size_t>(count));
      return picture;
    }
    picture.messages.resize(static_cast<size_t>(count) + 64);
  }
}
inline void setCollisionReport(CollisionReport report) noexcept { msg_setCollisionReport(report); }

}  // namespace postbox

#endif  // POSTBOX_HPP_
