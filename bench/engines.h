// The three queues the benchmarks compare, behind one interface: the library as hosts call it,
// the reference model (the operations as defined, scanning the slot table) behind a mutex, and the
// plain keyed queue a user might write instead.
#ifndef POSTBOX_BENCH_ENGINES_H_
#define POSTBOX_BENCH_ENGINES_H_

#include <postbox.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "model/reference_queue.h"

namespace bench {

struct Library {
  static constexpr const char* kName = "library";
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
  static constexpr const char* kName = "model";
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
  static constexpr const char* kName = "keyed";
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

}  // namespace bench

#endif  // POSTBOX_BENCH_ENGINES_H_
