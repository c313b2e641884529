// The queues the benchmarks compare, behind one interface: the library as hosts call it, the
// reference model (the operations as defined, scanning the slot table) behind a mutex, the plain
// keyed queue a user might write instead, a keyed queue written for speed, a bare
// condition-variable hand-off (for wake-up latency), and optionally an earlier build of the library
// loaded from a file. The engines that can wait have waitTake(); those that confirm delivery have
// postDelivered().
#ifndef POSTBOX_BENCH_ENGINES_H_
#define POSTBOX_BENCH_ENGINES_H_

#include <postbox.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/reference_queue.h"

namespace bench {

// How many times a keyed engine's postDelivered() looks whether its message is gone, as the
// library does.
inline constexpr uint32_t kDeliveryChecks = 2000001;

struct Message {
  uint32_t param1, param2, param3;
};

// postDelivered() of a keyed engine: a post, then the library's number of looks.
template <class Engine>
bool postAndPoll(Engine& engine, const char* title, uint32_t value) {
  engine.post(title, value);
  const uint32_t id = msg_makemsgid(title);
  for (uint32_t check = 0; check < kDeliveryChecks; ++check) {
    if (engine.delivered(id)) return true;
  }
  return false;
}

// waitTake() of a keyed engine, its lock held through `guard`: sleeps on the key until it has a
// message or the timeout passes; whether it has one.
template <class Guard, class Key>
bool sleepUntilPosted(Guard& guard, Key& key, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  ++key.sleepers;
  const bool found = key.posted.wait_until(guard, deadline, [&] { return !key.messages.empty(); });
  --key.sleepers;
  return found;
}

struct Library {
  static constexpr const char* kName = "Library";
  void reset() {
    msg_clear();
    msg_unblockTakes();
    while (msg_fasttake("", nullptr, nullptr, nullptr)) {
    }
  }
  void post(const char* title, uint32_t value) { msg_post(title, value, 0, 0); }
  void fastPost(const char* title, uint32_t value) { msg_fastPost(title, value, 0, 0); }
  bool take(const char* title, uint32_t* value) { return msg_take(title, value, nullptr, nullptr); }
  bool takeOldest(const char* title, uint32_t* value) {
    return msg_takeOldest(title, value, nullptr, nullptr);
  }
  bool fasttake(const char* title, uint32_t* value) {
    return msg_fasttake(title, value, nullptr, nullptr);
  }
  bool delivered(uint32_t id) { return msg_delivered(id); }
  bool grab(const char* title) { return msg_grab(title, nullptr, nullptr); }
  bool waitTake(const char* title, uint32_t* value, uint32_t timeoutMs) {
    return msg_waitTake(title, value, nullptr, nullptr, timeoutMs);
  }
  bool postDelivered(const char* title, uint32_t value) {
    return msg_postDelivered(title, value, 0);
  }
  void postText(const char* title, const char* text) { msg_postText(title, text); }
  int32_t count() { return msg_messagesInQueue(); }
};

struct Model {
  static constexpr const char* kName = "Model";
  void reset() {
    std::lock_guard<std::mutex> guard(mutex);
    queue = reference::Queue();
  }
  void post(const char* title, uint32_t value) {
    std::lock_guard<std::mutex> guard(mutex);
    queue.post(title, value, 0, 0);
  }
  void fastPost(const char* title, uint32_t value) {
    std::lock_guard<std::mutex> guard(mutex);
    queue.fastPost(title, value, 0, 0);
  }
  bool take(const char* title, uint32_t* value) {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.take(title, value, nullptr, nullptr);
  }
  bool takeOldest(const char* title, uint32_t* value) {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.takeOldest(title, value, nullptr, nullptr);
  }
  bool fasttake(const char* title, uint32_t* value) {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.fasttake(title, value, nullptr, nullptr);
  }
  bool delivered(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.delivered(id);
  }
  bool grab(const char* title) {
    std::lock_guard<std::mutex> guard(mutex);
    return queue.grab(title, nullptr, nullptr);
  }

  std::mutex mutex;
  reference::Queue queue;
};

struct Keyed {
  static constexpr const char* kName = "Keyed";
  struct Key {
    std::vector<Message> messages;
    std::condition_variable posted;
    int sleepers = 0;
  };
  void reset() {
    std::lock_guard<std::mutex> guard(mutex);
    for (auto& entry : keys) entry.second.messages.clear();
  }
  void post(const char* title, uint32_t value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    Key& key = keys[id];
    key.messages.push_back({value, 0, 0});
    if (key.sleepers > 0) key.posted.notify_one();
  }
  void fastPost(const char* title, uint32_t value) { post(title, value); }
  bool take(const char* title, uint32_t* value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = keys.find(id);
    return found != keys.end() && popNewest(found->second, value);
  }
  bool takeOldest(const char* title, uint32_t* value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = keys.find(id);
    if (found == keys.end() || found->second.messages.empty()) return false;
    std::vector<Message>& messages = found->second.messages;
    *value = messages.front().param1;
    messages.erase(messages.begin());  // a plain queue's price for its front
    return true;
  }
  bool fasttake(const char* title, uint32_t* value) { return take(title, value); }
  bool delivered(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = keys.find(id);
    return found == keys.end() || found->second.messages.empty();
  }
  bool grab(const char* title) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = keys.find(id);
    return found != keys.end() && !found->second.messages.empty();
  }
  bool waitTake(const char* title, uint32_t* value, uint32_t timeoutMs) {
    const uint32_t id = msg_makemsgid(title);
    std::unique_lock<std::mutex> guard(mutex);
    Key& key = keys[id];
    return sleepUntilPosted(guard, key, timeoutMs) && popNewest(key, value);
  }
  bool postDelivered(const char* title, uint32_t value) { return postAndPoll(*this, title, value); }

  static bool popNewest(Key& key, uint32_t* value) {
    if (key.messages.empty()) return false;
    *value = key.messages.back().param1;
    key.messages.pop_back();
    return true;
  }

  std::mutex mutex;
  // Keys are never erased, so a Key stays where it is while a waiter uses it.
  std::unordered_map<uint32_t, Key> keys;
};

// A keyed queue as one would write it for speed: the identifier computed before the lock, a
// test-and-test-and-set spinlock, an open-addressing table of keys, and a ring buffer per key.
struct FastKeyed {
  static constexpr const char* kName = "FastKeyed";

  class SpinLock {
   public:
    void lock() noexcept {
      while (held_.exchange(true, std::memory_order_acquire)) {
        while (held_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
      }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> held_{false};
  };

  // Messages of one key, newest taken first; the capacity doubles when full.
  class Ring {
   public:
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept { size_ = 0; }
    void push(const Message& message) {
      if (size_ == buffer_.size()) grow();
      buffer_[(head_ + size_) & (buffer_.size() - 1)] = message;
      ++size_;
    }
    Message popNewest() noexcept {
      --size_;
      return buffer_[(head_ + size_) & (buffer_.size() - 1)];
    }
    Message popOldest() noexcept {
      const Message oldest = buffer_[head_];
      head_ = (head_ + 1) & (buffer_.size() - 1);
      --size_;
      return oldest;
    }

   private:
    void grow() {
      std::vector<Message> larger(buffer_.empty() ? 8 : buffer_.size() * 2);
      for (size_t i = 0; i < size_; ++i) larger[i] = buffer_[(head_ + i) & (buffer_.size() - 1)];
      buffer_.swap(larger);
      head_ = 0;
    }
    std::vector<Message> buffer_;
    size_t head_ = 0;
    size_t size_ = 0;
  };

  struct Key {
    uint32_t id = 0;
    bool used = false;
    int sleepers = 0;
    Ring messages;
    std::condition_variable_any posted;
  };

  // Room for more distinct identifiers than any benchmark uses; linear probing, never erased.
  static constexpr size_t kKeys = 4096;

  FastKeyed() : keys(new Key[kKeys]) {}

  void reset() {
    std::lock_guard<SpinLock> guard(lock);
    for (size_t i = 0; i < kKeys; ++i) keys[i].messages.clear();
  }
  void post(const char* title, uint32_t value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<SpinLock> guard(lock);
    Key& key = keyOf(id);
    key.messages.push({value, 0, 0});
    if (key.sleepers > 0) key.posted.notify_one();
  }
  void fastPost(const char* title, uint32_t value) { post(title, value); }
  bool take(const char* title, uint32_t* value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<SpinLock> guard(lock);
    return popNewest(keyOf(id), value);
  }
  bool takeOldest(const char* title, uint32_t* value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<SpinLock> guard(lock);
    Key& key = keyOf(id);
    if (key.messages.empty()) return false;
    *value = key.messages.popOldest().param1;
    return true;
  }
  bool fasttake(const char* title, uint32_t* value) { return take(title, value); }
  bool delivered(uint32_t id) {
    std::lock_guard<SpinLock> guard(lock);
    return keyOf(id).messages.empty();
  }
  bool grab(const char* title) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<SpinLock> guard(lock);
    return !keyOf(id).messages.empty();
  }
  bool waitTake(const char* title, uint32_t* value, uint32_t timeoutMs) {
    const uint32_t id = msg_makemsgid(title);
    std::unique_lock<SpinLock> guard(lock);
    Key& key = keyOf(id);
    return sleepUntilPosted(guard, key, timeoutMs) && popNewest(key, value);
  }
  bool postDelivered(const char* title, uint32_t value) { return postAndPoll(*this, title, value); }

  Key& keyOf(uint32_t id) {
    for (size_t i = id & (kKeys - 1);; i = (i + 1) & (kKeys - 1)) {
      Key& key = keys[i];
      if (key.used && key.id == id) return key;
      if (!key.used) {
        key.used = true;
        key.id = id;
        return key;
      }
    }
  }
  static bool popNewest(Key& key, uint32_t* value) {
    if (key.messages.empty()) return false;
    *value = key.messages.popNewest().param1;
    return true;
  }

  SpinLock lock;
  std::unique_ptr<Key[]> keys;
};

// A bare condition-variable hand-off, the floor of a wake-up: one message slot per title of the
// wake-up benchmark ("wake" and "woken"); posts of other titles are dropped.
struct Handoff {
  static constexpr const char* kName = "Handoff";
  struct Channel {
    bool full = false;
    uint32_t value = 0;
    std::condition_variable posted;
  };
  void reset() {}
  void post(const char* title, uint32_t value) {
    std::lock_guard<std::mutex> guard(mutex);
    Channel* channel = channelOf(title);
    if (channel == nullptr) return;
    channel->full = true;
    channel->value = value;
    channel->posted.notify_one();
  }
  void fastPost(const char* title, uint32_t value) { post(title, value); }
  bool waitTake(const char* title, uint32_t* value, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> guard(mutex);
    Channel* channel = channelOf(title);
    if (channel == nullptr ||
        !channel->posted.wait_until(guard, deadline, [&] { return channel->full; })) {
      return false;
    }
    channel->full = false;
    *value = channel->value;
    return true;
  }

  Channel* channelOf(const char* title) {
    if (std::strcmp(title, "wake") == 0) return &wake;
    if (std::strcmp(title, "woken") == 0) return &woken;
    return nullptr;
  }

  std::mutex mutex;
  Channel wake, woken;
};

// Another build of the library (the one before its indexes, say), loaded into this process beside
// the current one: its own queue, its own functions.
struct Loaded {
  static constexpr const char* kName = "Loaded";

  // Loads the library at `path`; false, with a message on stderr, when it cannot.
  bool load(const char* path);

  void reset() {
    clear();
    unblockTakes();
    while (fasttakeNumbers("", nullptr, nullptr, nullptr)) {
    }
  }
  void post(const char* title, uint32_t value) { postNumbers(title, value, 0, 0); }
  void fastPost(const char* title, uint32_t value) { fastPostNumbers(title, value, 0, 0); }
  bool take(const char* title, uint32_t* value) {
    return takeNumbers(title, value, nullptr, nullptr);
  }
  bool fasttake(const char* title, uint32_t* value) {
    return fasttakeNumbers(title, value, nullptr, nullptr);
  }
  bool delivered(uint32_t id) { return isDelivered(id); }
  bool grab(const char* title) { return grabNumbers(title, nullptr, nullptr); }
  bool waitTake(const char* title, uint32_t* value, uint32_t timeoutMs) {
    return waitTakeNumbers(title, value, nullptr, nullptr, timeoutMs);
  }
  bool postDelivered(const char* title, uint32_t value) {
    return postDeliveredNumbers(title, value, 0);
  }
  void postText(const char* title, const char* text) { postTextMessage(title, text); }
  int32_t count() { return messagesInQueue(); }
  // Whether that build has the waiting forms and a settable timeout report (older ones do not).
  bool canWait() const { return waitTakeNumbers != nullptr && setTimeoutReport != nullptr; }

  uint32_t (*postNumbers)(const char*, uint32_t, uint32_t, uint32_t) = nullptr;
  uint32_t (*fastPostNumbers)(const char*, uint32_t, uint32_t, uint32_t) = nullptr;
  bool (*takeNumbers)(const char*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  bool (*fasttakeNumbers)(const char*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  bool (*isDelivered)(uint32_t) = nullptr;
  bool (*grabNumbers)(const char*, uint32_t*, uint32_t*) = nullptr;
  void (*clear)() = nullptr;
  uint32_t (*postTextMessage)(const char*, const char*) = nullptr;
  int32_t (*messagesInQueue)() = nullptr;
  void (*unblockTakes)() = nullptr;
  bool (*waitTakeNumbers)(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t) = nullptr;
  bool (*postDeliveredNumbers)(const char*, uint32_t, uint32_t) = nullptr;
  void (*setTimeoutReport)(void (*)(const char*, const char*)) = nullptr;
  void* handle = nullptr;  // for the functions that other benchmarks look up themselves
};

inline bool Loaded::load(const char* path) {
  // Its own definitions first, so that none of its calls reaches the current library.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  bool found = library != nullptr;
  auto bindOptional = [&](auto& function, const char* name) {
    void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    return symbol != nullptr;
  };
  auto bind = [&](auto& function, const char* name) {
    found = bindOptional(function, name) && found;
  };
  bind(postNumbers, "msg_post");
  bind(fastPostNumbers, "msg_fastPost");
  bind(takeNumbers, "msg_take");
  bind(fasttakeNumbers, "msg_fasttake");
  bind(isDelivered, "msg_delivered");
  bind(grabNumbers, "msg_grab");
  bind(clear, "msg_clear");
  bind(unblockTakes, "msg_unblockTakes");
  bind(postTextMessage, "msg_postText");
  bind(messagesInQueue, "msg_messagesInQueue");
  if (!found) {
    std::fprintf(stderr, "cannot use %s: %s\n", path, dlerror());
    return false;
  }
  // Older builds lack these; canWait() tells.
  bindOptional(waitTakeNumbers, "msg_waitTake");
  bindOptional(setTimeoutReport, "msg_setTimeoutReport");
  bindOptional(postDeliveredNumbers, "msg_postDelivered");
  handle = library;
  return true;
}

}  // namespace bench

#endif  // POSTBOX_BENCH_ENGINES_H_
