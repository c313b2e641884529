// The queues the benchmarks compare, behind one interface: the library as hosts call it, the
// reference model (the operations as defined, scanning the slot table) behind a mutex, the plain
// keyed queue a user might write instead, and optionally an earlier build of the library loaded
// from a file.
#ifndef POSTBOX_BENCH_ENGINES_H_
#define POSTBOX_BENCH_ENGINES_H_

#include <postbox.h>

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/reference_queue.h"

namespace bench {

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
  bool fasttake(const char* title, uint32_t* value) {
    return msg_fasttake(title, value, nullptr, nullptr);
  }
  bool delivered(uint32_t id) { return msg_delivered(id); }
  bool grab(const char* title) { return msg_grab(title, nullptr, nullptr); }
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
  struct Message {
    uint32_t param1, param2, param3;
  };
  void reset() {
    std::lock_guard<std::mutex> guard(mutex);
    messages.clear();
  }
  void post(const char* title, uint32_t value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    messages[id].push_back({value, 0, 0});
  }
  void fastPost(const char* title, uint32_t value) { post(title, value); }
  bool take(const char* title, uint32_t* value) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = messages.find(id);
    if (found == messages.end() || found->second.empty()) return false;
    *value = found->second.back().param1;
    found->second.pop_back();
    return true;
  }
  bool fasttake(const char* title, uint32_t* value) { return take(title, value); }
  bool delivered(uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = messages.find(id);
    return found == messages.end() || found->second.empty();
  }
  bool grab(const char* title) {
    const uint32_t id = msg_makemsgid(title);
    std::lock_guard<std::mutex> guard(mutex);
    auto found = messages.find(id);
    return found != messages.end() && !found->second.empty();
  }

  std::mutex mutex;
  std::unordered_map<uint32_t, std::vector<Message>> messages;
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

  uint32_t (*postNumbers)(const char*, uint32_t, uint32_t, uint32_t) = nullptr;
  uint32_t (*fastPostNumbers)(const char*, uint32_t, uint32_t, uint32_t) = nullptr;
  bool (*takeNumbers)(const char*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  bool (*fasttakeNumbers)(const char*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  bool (*isDelivered)(uint32_t) = nullptr;
  bool (*grabNumbers)(const char*, uint32_t*, uint32_t*) = nullptr;
  void (*clear)() = nullptr;
  void (*unblockTakes)() = nullptr;
};

inline bool Loaded::load(const char* path) {
  // Its own definitions first, so that none of its calls reaches the current library.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
  bool found = library != nullptr;
  auto bind = [&](auto& function, const char* name) {
    void* symbol = found ? dlsym(library, name) : nullptr;
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    found = symbol != nullptr;
  };
  bind(postNumbers, "msg_post");
  bind(fastPostNumbers, "msg_fastPost");
  bind(takeNumbers, "msg_take");
  bind(fasttakeNumbers, "msg_fasttake");
  bind(isDelivered, "msg_delivered");
  bind(grabNumbers, "msg_grab");
  bind(clear, "msg_clear");
  bind(unblockTakes, "msg_unblockTakes");
  if (!found) std::fprintf(stderr, "cannot use %s: %s\n", path, dlerror());
  return found;
}

}  // namespace bench

#endif  // POSTBOX_BENCH_ENGINES_H_
