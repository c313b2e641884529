// Cost per operation at queue depths 0, 100, 10 000 and 100 000 (messages of other titles queued
// first), for the library, the scanned reference model and a plain keyed queue, in one run; with
// --loaded=PATH, also for another build of the library (an earlier one, to compare before and
// after a change in the same run).
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines.h"

namespace bench {
namespace {

// The one instance of each engine, shared by its benchmarks.
template <class Engine>
Engine& engine() {
  static Engine instance;
  return instance;
}

const std::vector<std::string>& otherTitles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 100; ++i) t.push_back("other " + std::to_string(i));
    return t;
  }();
  return titles;
}

// `depth` messages of other titles in slots 0 to depth - 1 (fast posts keep the set-up linear).
template <class Engine>
void fill(Engine& e, int64_t depth, int64_t from = 0) {
  for (int64_t i = from; i < depth; ++i) {
    const char* title = otherTitles()[static_cast<size_t>(i) % otherTitles().size()].c_str();
    if (i == 0) {
      e.post(title, 0);  // slot 0: fast posts start above the top, which is 0 at first
    } else {
      e.fastPost(title, 0);
    }
  }
}

// W1: post and take of one title on top of the other messages.
template <class Engine>
void postAndTake(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, state.range(0));
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.take("mine", &value));
  }
  e.reset();
}

// W2: take of the oldest message of a title (posted first, in the lowest slot), then post it
// again; it goes back to the lowest slot.
template <class Engine>
void takeOldestAndRepost(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  e.post("mine", 1);
  fill(e, state.range(0) + 1, 1);
  uint32_t value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.take("mine", &value));
    e.post("mine", 1);
  }
  e.reset();
}

// W3: presence tests of an identifier that is not queued.
template <class Engine>
void absentPresence(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, state.range(0));
  const uint32_t absent = msg_makemsgid("absent");
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.delivered(absent));
    benchmark::DoNotOptimize(e.grab("absent"));
  }
  e.reset();
}

// W4: a sweep draining a title whose messages alternate with another title's; per message taken.
template <class Engine>
void sweepInterleaved(benchmark::State& state) {
  Engine& e = engine<Engine>();
  // Fast posts build the alternating table in linear time, for the scanned model too.
  auto refill = [&] {
    e.reset();
    for (int64_t i = 0; i < state.range(0); ++i) {
      const char* title = i % 2 == 0 ? "swept" : "kept";
      if (i == 0) {
        e.post(title, 0);
      } else {
        e.fastPost(title, static_cast<uint32_t>(i));
      }
    }
  };
  refill();
  uint32_t value = 0;
  int64_t taken = 0;
  for (auto _ : state) {
    if (e.fasttake("swept", &value)) {
      ++taken;
    } else {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(taken);
  e.reset();
}

// W5: threads each posting and taking a title of their own at depth 100.
template <class Engine>
void threadsPostAndTake(benchmark::State& state) {
  Engine& e = engine<Engine>();
  if (state.thread_index() == 0) {
    e.reset();
    fill(e, 100);
  }
  const std::string title = "thread " + std::to_string(state.thread_index());
  uint32_t value = 0;
  for (auto _ : state) {
    e.post(title.c_str(), 1);
    benchmark::DoNotOptimize(e.take(title.c_str(), &value));
  }
  state.SetItemsProcessed(state.iterations());
}

// W6: post and take at depth 100 while `waiters` threads sleep in msg_waitTake for a title that
// is never posted: each change wakes them to re-check.
void postWithWaiters(benchmark::State& state) {
  Library& e = engine<Library>();
  e.reset();
  fill(e, 100);
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int64_t i = 0; i < state.range(0); ++i) {
    waiters.emplace_back([&] {
      while (!stop.load()) msg_waitTake("awaited", nullptr, nullptr, nullptr, 60000);
    });
  }
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.take("mine", &value));
  }
  stop = true;
  for (size_t i = 0; i < waiters.size(); ++i) e.post("awaited", 0);  // one each, to wake them
  for (std::thread& waiter : waiters) waiter.join();
  e.reset();
}

// The floor: one uncontended lock and unlock.
void mutexFloor(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

void depths(benchmark::internal::Benchmark* b) {
  for (int64_t depth : {0, 100, 10000, 100000}) b->Arg(depth);
}
void sweepDepths(benchmark::internal::Benchmark* b) {
  for (int64_t depth : {100, 10000, 100000}) b->Arg(depth);
}

template <class Engine>
void registerEngine() {
  using benchmark::RegisterBenchmark;
  const std::string name = Engine::kName;
  RegisterBenchmark(("W1/" + name).c_str(), postAndTake<Engine>)->Apply(depths);
  RegisterBenchmark(("W2/" + name).c_str(), takeOldestAndRepost<Engine>)->Apply(depths);
  RegisterBenchmark(("W3/" + name).c_str(), absentPresence<Engine>)->Apply(depths);
  RegisterBenchmark(("W4/" + name).c_str(), sweepInterleaved<Engine>)->Apply(sweepDepths);
  RegisterBenchmark(("W5/" + name).c_str(), threadsPostAndTake<Engine>)
      ->Arg(100)
      ->Threads(1)
      ->Threads(2)
      ->Threads(4)
      ->UseRealTime();
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  // --loaded=PATH is this program's own flag; the rest are Google Benchmark's.
  const std::string loadedFlag = "--loaded=";
  const char* loadedPath = nullptr;
  std::vector<char*> arguments;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]).rfind(loadedFlag, 0) == 0) {
      loadedPath = argv[i] + loadedFlag.size();
    } else {
      arguments.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  bench::registerEngine<bench::Library>();
  bench::registerEngine<bench::Model>();
  bench::registerEngine<bench::Keyed>();
  if (loadedPath != nullptr) {
    if (!bench::engine<bench::Loaded>().load(loadedPath)) return 1;
    bench::registerEngine<bench::Loaded>();
  }
  benchmark::RegisterBenchmark("W6/Library", bench::postWithWaiters)
      ->ArgName("waiters")
      ->Arg(0)
      ->Arg(1)
      ->Arg(4);
  benchmark::RegisterBenchmark("floor/mutex", bench::mutexFloor);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
