// W19 and W20: what a crowd of sleeping threads and watches on other titles costs a call, for a
// build of the library reached through its C functions (the linked one, or one loaded beside it):
//   W19  the p50 of a post + oldest-first take of one title beside n sleepers in
//        msg_waitTakeOldest (each on a title of its own), n watches (one title each), one watch
//        over n titles, one msg_waitTakeAny over n titles; and of a watched title beside n - 1
//        other watches, and as one of n titles of one watch;
//   W20  the p50 of the post that wakes one sleeper among n others asleep on titles of their own,
//        or on its own title (the post's own time, signal included).
#ifndef POSTBOX_BENCH_CROWD_H_
#define POSTBOX_BENCH_CROWD_H_

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <postbox.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "measure.h"

namespace bench {

// The C functions that the crowd uses, of one build.
struct CrowdApi {
  uint32_t (*post)(const char*, uint32_t, uint32_t, uint32_t) = nullptr;
  bool (*takeOldest)(const char*, uint32_t*, uint32_t*, uint32_t*) = nullptr;
  bool (*waitTakeOldest)(const char*, uint32_t*, uint32_t*, uint32_t*, uint32_t) = nullptr;
  int32_t (*waitTakeAny)(const char* const*, int32_t, uint32_t*, uint32_t*, uint32_t*,
                         uint32_t) = nullptr;
  int32_t (*watch)(const char* const*, int32_t) = nullptr;
  bool (*unwatch)(int32_t) = nullptr;
  int32_t (*snapshot)(msg_message*, int32_t, msg_status*) = nullptr;
  uint32_t (*makeId)(const char*) = nullptr;

  bool complete() const {
    return post && takeOldest && waitTakeOldest && waitTakeAny && watch && unwatch && snapshot &&
           makeId;
  }
  int32_t waiting() const {
    msg_status status{};
    snapshot(nullptr, 0, &status);
    return status.waiters;
  }
};

inline CrowdApi linkedCrowdApi() {
  CrowdApi api;
  api.post = msg_post;
  api.takeOldest = msg_takeOldest;
  api.waitTakeOldest = msg_waitTakeOldest;
  api.waitTakeAny = msg_waitTakeAny;
  api.watch = msg_watch;
  api.unwatch = msg_unwatch;
  api.snapshot = msg_snapshot;
  api.makeId = msg_makemsgid;
  return api;
}

// The crowd's functions of the build loaded as `handle` (dlopen); those it lacks stay null.
inline void bindCrowdApi(void* handle, CrowdApi* api) {
  auto bind = [handle](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
  };
  bind(api->post, "msg_post");
  bind(api->takeOldest, "msg_takeOldest");
  bind(api->waitTakeOldest, "msg_waitTakeOldest");
  bind(api->waitTakeAny, "msg_waitTakeAny");
  bind(api->watch, "msg_watch");
  bind(api->unwatch, "msg_unwatch");
  bind(api->snapshot, "msg_snapshot");
  bind(api->makeId, "msg_makemsgid");
}

// What stands beside the measured title in W19.
enum class Beside {
  kSleepers,
  kWatches,
  kTitlesOfOneWatch,
  kTitlesOfOneWaitAny,
  kWatchedBesideWatches,
  kWatchedAmongTitles,
};

// `count` titles whose identifiers differ from each other and from `avoid`'s (the identifier is
// a weighted sum of the characters: numbers alone collide often, a tail of dots spreads them).
inline std::vector<std::string> distinctTitles(const CrowdApi& api, size_t count,
                                               const std::vector<uint32_t>& avoid) {
  std::vector<std::string> titles;
  std::vector<bool> used(1u << 24, false);
  for (const uint32_t id : avoid) used[id % used.size()] = true;
  for (size_t n = 0; titles.size() < count; ++n) {
    std::string title = "crowd " + std::to_string(n) + std::string(n / 500, '.');
    const uint32_t id = api.makeId(title.c_str());
    if (used[id % used.size()]) continue;
    used[id % used.size()] = true;
    titles.push_back(std::move(title));
  }
  return titles;
}

inline std::vector<const char*> pointersTo(const std::vector<std::string>& titles) {
  std::vector<const char*> pointers;
  for (const std::string& title : titles) pointers.push_back(title.c_str());
  return pointers;
}

// Threads asleep in msg_waitTakeOldest, each on a title of its own, until ended.
class Sleepers {
 public:
  Sleepers(const CrowdApi& api, std::vector<std::string> titles)
      : api_(api), titles_(std::move(titles)) {
    const int32_t before = api_.waiting();
    for (const std::string& title : titles_) {
      threads_.emplace_back([this, &title] {
        api_.waitTakeOldest(title.c_str(), nullptr, nullptr, nullptr, MSG_WAIT_FOREVER);
      });
    }
    while (api_.waiting() < before + static_cast<int32_t>(titles_.size())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Sleepers() {
    for (const std::string& title : titles_) api_.post(title.c_str(), 0, 0, 0);
    for (std::thread& thread : threads_) thread.join();
  }
  Sleepers(const Sleepers&) = delete;
  Sleepers& operator=(const Sleepers&) = delete;

 private:
  const CrowdApi& api_;
  const std::vector<std::string> titles_;
  std::vector<std::thread> threads_;
};

// One thread asleep in msg_waitTakeAny over the titles, until ended.
class AnySleeper {
 public:
  AnySleeper(const CrowdApi& api, const std::vector<std::string>& titles)
      : api_(api), titles_(titles), pointers_(pointersTo(titles_)) {
    const int32_t before = api_.waiting();
    thread_ = std::thread([this] {
      api_.waitTakeAny(pointers_.data(), static_cast<int32_t>(pointers_.size()), nullptr, nullptr,
                       nullptr, MSG_WAIT_FOREVER);
    });
    while (api_.waiting() < before + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~AnySleeper() {
    api_.post(titles_.front().c_str(), 0, 0, 0);
    thread_.join();
  }
  AnySleeper(const AnySleeper&) = delete;
  AnySleeper& operator=(const AnySleeper&) = delete;

 private:
  const CrowdApi& api_;
  const std::vector<std::string> titles_;
  const std::vector<const char*> pointers_;
  std::thread thread_;
};

// Watches, ended when it goes.
class Watches {
 public:
  explicit Watches(const CrowdApi& api) : api_(api) {}
  ~Watches() {
    for (const int32_t watch : watches_) api_.unwatch(watch);
  }
  Watches(const Watches&) = delete;
  Watches& operator=(const Watches&) = delete;
  void add(const std::vector<const char*>& titles) {
    watches_.push_back(api_.watch(titles.data(), static_cast<int32_t>(titles.size())));
  }

 private:
  const CrowdApi& api_;
  std::vector<int32_t> watches_;
};

// The p50 of `call`'s time, timed over chunks of calls, in ns per call; also the benchmark's
// own time per call.
template <class Call>
void timeInChunks(benchmark::State& state, Call call) {
  constexpr int kChunk = 64;
  std::vector<double> chunks;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kChunk; ++i) call();
    chunks.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                     kChunk);
  }
  state.counters["p50_ns"] = median(chunks);
  state.SetItemsProcessed(state.iterations() * kChunk);
}

// W19: arguments (Beside, n).
inline void postAndTakeBesideCrowd(benchmark::State& state, const CrowdApi* api) {
  const Beside beside = static_cast<Beside>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  const char* const mine = "mine";
  const std::vector<std::string> others = distinctTitles(*api, n, {api->makeId(mine)});
  std::vector<const char*> titles = pointersTo(others);
  std::unique_ptr<Sleepers> sleepers;
  std::unique_ptr<AnySleeper> anySleeper;
  Watches watches(*api);
  switch (beside) {
    case Beside::kSleepers:
      sleepers = std::make_unique<Sleepers>(*api, others);
      break;
    case Beside::kWatches:
      for (const char* title : titles) watches.add({title});
      break;
    case Beside::kTitlesOfOneWatch:
      if (n != 0) watches.add(titles);
      break;
    case Beside::kTitlesOfOneWaitAny:
      if (n != 0) anySleeper = std::make_unique<AnySleeper>(*api, others);
      break;
    case Beside::kWatchedBesideWatches:
      watches.add({mine});
      for (size_t i = 1; i < n; ++i) watches.add({titles[i]});
      break;
    case Beside::kWatchedAmongTitles:
      if (n != 0) titles.back() = mine;
      watches.add(n != 0 ? titles : std::vector<const char*>{mine});
      break;
  }
  uint32_t value = 0;
  timeInChunks(state, [&] {
    api->post(mine, 1, 0, 0);
    benchmark::DoNotOptimize(api->takeOldest(mine, &value, nullptr, nullptr));
  });
}

// W20: arguments n, the sleepers beside the one woken, and whether they sleep on titles of their
// own (0) or on the woken one's title (1), where each in turn is woken and answers.
inline void wakeOneAmongSleepers(benchmark::State& state, const CrowdApi* api) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool sameTitle = state.range(1) != 0;
  const std::vector<std::string> titles =
      distinctTitles(*api, sameTitle ? 0 : n, {api->makeId("wake"), api->makeId("woken")});
  Sleepers crowd(*api, titles);
  const int32_t asleep = api->waiting();
  const size_t answering = sameTitle ? n + 1 : 1;
  std::vector<std::thread> sleepers;
  for (size_t i = 0; i < answering; ++i) {
    sleepers.emplace_back([&] {
      uint32_t value = 1;
      while (value != 0) {
        if (api->waitTakeOldest("wake", &value, nullptr, nullptr, MSG_WAIT_FOREVER)) {
          api->post("woken", value, 0, 0);
        }
      }
    });
  }
  const int32_t allAsleep = asleep + static_cast<int32_t>(answering);
  std::vector<double> posts;
  for (auto _ : state) {
    // The post is timed once the sleepers are asleep again (and past their spin).
    while (api->waiting() != allAsleep) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const Clock::time_point start = Clock::now();
    api->post("wake", 1, 0, 0);
    posts.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    while (!api->takeOldest("woken", nullptr, nullptr, nullptr)) std::this_thread::yield();
  }
  while (api->waiting() != allAsleep) std::this_thread::yield();
  for (size_t i = 0; i < answering; ++i) api->post("wake", 0, 0, 0);
  for (std::thread& sleeper : sleepers) sleeper.join();
  while (api->takeOldest("woken", nullptr, nullptr, nullptr)) {
  }
  state.counters["p50_ns"] = median(posts);
  state.counters["p99_ns"] = percentileOf(posts, 0.99);
}

inline void registerCrowd(const std::string& name, const CrowdApi* api) {
  const std::vector<int64_t> sizes = {0, 10, 100, 1000, 10000};
  benchmark::internal::Benchmark* w19 =
      benchmark::RegisterBenchmark(("W19/" + name).c_str(), postAndTakeBesideCrowd, api)
          ->ArgNames({"beside", "n"})
          ->UseRealTime();
  for (int beside = 0; beside <= static_cast<int>(Beside::kWatchedAmongTitles); ++beside) {
    for (const int64_t n : sizes) w19->Args({beside, n});
  }
  benchmark::internal::Benchmark* w20 =
      benchmark::RegisterBenchmark(("W20/" + name).c_str(), wakeOneAmongSleepers, api)
          ->ArgNames({"sleepers", "same"})
          ->Iterations(500)
          ->UseRealTime();
  for (const int64_t same : {0, 1}) {
    for (const int64_t n : sizes) w20->Args({n, same});
  }
}

}  // namespace bench

#endif  // POSTBOX_BENCH_CROWD_H_
