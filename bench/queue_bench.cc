// Cost per operation at queue depths 0, 100, 10 000 and 100 000 (messages of other titles queued
// first), for the library, the scanned reference model, a plain keyed queue and a fast one, in one
// run; then what sleeping threads, wake-ups, contention and a poster awaiting delivery cost. With
// --loaded=PATH, also for another build of the library (an earlier one, to compare before and
// after a change in the same run). The workloads W1-W12 and W18 are described in bench/README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crowd.h"
#include "engines.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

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

// W21: W1 at depth 100 with the take in its waiting form, which finds the message at once: what
// the waiting form costs beyond the take.
template <class Engine>
void postAndWaitTake(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, 100);
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.waitTake("mine", &value, 1000));
  }
  e.reset();
}

// W1 at depth 100 on the library, with (argument 1) or without (0) a bound on the title that it
// never reaches: what a bound costs a post.
void postAndTakeBounded(benchmark::State& state) {
  Library& e = engine<Library>();
  e.reset();
  fill(e, 100);
  if (state.range(0) != 0) msg_setLimit("mine", 1000, MSG_FULL_REFUSE);
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.take("mine", &value));
  }
  msg_setLimit("mine", 0, MSG_FULL_REFUSE);
  e.reset();
}

// W1 at depth 100 on the library, with (argument 1) or without (0) an event loop's watch on the
// title, which always has a message queued: what a watch costs a busy title's posts and takes.
void postAndTakeWatched(benchmark::State& state) {
  Library& e = engine<Library>();
  e.reset();
  fill(e, 100);
  e.post("mine", 0);  // one more, so that the title never empties and the watch stays ready
  const char* const titles[] = {"mine"};
  const int32_t watch = state.range(0) != 0 ? msg_watch(titles, 1) : -1;
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.take("mine", &value));
  }
  if (watch > 0) msg_unwatch(watch);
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

// W12: how long one large call holds up the others: the longest time a tiny call (the count)
// takes on this thread while another thread posts a 64 MiB text (argument 0) or posts under a
// 1 MiB title (1). The iteration's time is the large call's.
template <class Engine>
void stallByALargeCall(benchmark::State& state) {
  Engine& e = engine<Engine>();
  const std::string large(state.range(0) == 0 ? size_t{64} << 20 : size_t{1} << 20, 'x');
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.reset();
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    state.ResumeTiming();
    std::thread poster([&] {
      started = true;
      if (state.range(0) == 0) {
        e.postText("large", large.c_str());
      } else {
        e.post(large.c_str(), 1);
      }
      done = true;
    });
    while (!started) {
    }
    while (!done) {
      const Clock::time_point before = Clock::now();
      benchmark::DoNotOptimize(e.count());
      longest = std::max(longest, std::chrono::duration<double>(Clock::now() - before).count());
    }
    poster.join();
  }
  state.counters["longest_stall_us"] = longest * 1e6;
  e.reset();
}

// W10: the oldest-first take: a title's messages posted one after another, each post followed by
// an oldest-first take, so that the one taken always lies below the newest.
template <class Engine>
void postAndTakeOldest(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, state.range(0));
  e.post("mine", 0);
  uint32_t value = 0;
  for (auto _ : state) {
    e.post("mine", 1);
    benchmark::DoNotOptimize(e.takeOldest("mine", &value));
  }
  e.reset();
}

// W18: 64 messages of one title posted on top of `depth` others (0 or 100) and then drained, by
// one call per message or by one batch call. "takes" 0 times the posts (drained by a batch), 1 the
// takes (posted by a batch); "batch" 0 times single calls (msg_post, msg_takeOldest), 1 a batch
// call.
void batches(benchmark::State& state) {
  constexpr int32_t kBatch = 64;
  Library& e = engine<Library>();
  e.reset();
  fill(e, state.range(0));
  const bool timeTakes = state.range(1) != 0, batch = state.range(2) != 0;
  msg_numbers numbers[kBatch];
  for (int32_t i = 0; i < kBatch; ++i) numbers[i] = {static_cast<uint32_t>(i), 0, 0};
  msg_numbers taken[kBatch];
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (batch && !timeTakes) {
      msg_postBatch("mine", numbers, kBatch);
    } else if (!timeTakes) {
      for (const msg_numbers& n : numbers) msg_post("mine", n.param1, n.param2, n.param3);
    } else {
      msg_postBatch("mine", numbers, kBatch);
    }
    const Clock::time_point posted = Clock::now();
    if (batch && timeTakes) {
      benchmark::DoNotOptimize(msg_takeBatch("mine", taken, kBatch));
    } else if (timeTakes) {
      for (msg_numbers& n : taken) msg_takeOldest("mine", &n.param1, &n.param2, &n.param3);
    } else {
      benchmark::DoNotOptimize(msg_takeBatch("mine", taken, kBatch));
    }
    const Clock::time_point drained = Clock::now();
    state.SetIterationTime(
        std::chrono::duration<double>(timeTakes ? drained - posted : posted - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  e.reset();
}

// W11: W1 (at the depth of the first argument) with the collision report off (second argument 0)
// or on (1).
void postAndTakeReporting(benchmark::State& state) {
  if (state.range(1) != 0) msg_setCollisionReport([](uint32_t, const char*, const char*) {});
  postAndTake<Library>(state);
  msg_setCollisionReport(nullptr);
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

// W6: post and take at depth 100 while `waiters` threads sleep in waitTake for a title that is
// never posted; none of them needs to wake.
template <class Engine>
void postWithWaiters(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, 100);
  std::atomic<bool> stop{false};
  std::vector<std::thread> waiters;
  for (int64_t i = 0; i < state.range(0); ++i) {
    waiters.emplace_back([&] {
      uint32_t ignored = 0;
      while (!stop.load()) e.waitTake("awaited", &ignored, 60000);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // until they sleep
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

// The value at `fraction` (0 to 1) of the sorted `samples`.
double percentile(std::vector<int64_t>& samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t at = static_cast<size_t>(fraction * static_cast<double>(samples.size() - 1));
  return static_cast<double>(samples[at]);
}

// W7: from a post to the return of the waitTake that sleeps on it. The sleeper answers each
// wake-up with a post of its own, and the next post waits until it has had time to sleep again.
template <class Engine>
void wakeLatency(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, 100);
  std::atomic<int64_t> postedAt{0};
  std::vector<int64_t> latencies;
  std::thread sleeper([&] {
    uint32_t value = 1;
    while (value != 0) {
      if (!e.waitTake("wake", &value, 1000)) continue;
      latencies.push_back(Clock::now().time_since_epoch().count() - postedAt.load());
      e.post("woken", value);
    }
  });
  uint32_t answer = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    postedAt = Clock::now().time_since_epoch().count();
    e.post("wake", 1);
    while (!e.waitTake("woken", &answer, 1000)) {
    }
  }
  e.post("wake", 0);
  sleeper.join();
  latencies.pop_back();  // the stop message's
  state.counters["p50_ns"] = percentile(latencies, 0.5);
  state.counters["p99_ns"] = percentile(latencies, 0.99);
  e.reset();
}

// Runs `threads` threads for a while, each calling `work(thread)` in a loop, and returns how many
// calls each made; the elapsed time goes to the benchmark's manual timing.
template <class Work>
std::vector<int64_t> runThreads(benchmark::State& state, int threads, Work work) {
  struct alignas(64) Tally {
    int64_t calls = 0;
  };
  std::vector<Tally> tallies(static_cast<size_t>(threads));
  std::atomic<int> ready{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      int64_t calls = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        work(t);
        ++calls;
      }
      tallies[static_cast<size_t>(t)].calls = calls;
    });
  }
  while (ready.load() < threads) {
  }
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  std::vector<int64_t> calls;
  for (const Tally& tally : tallies) calls.push_back(tally.calls);
  return calls;
}

// W8: `threads` threads, each posting and taking a title of its own at depth 100: the total pairs
// per second and the smallest thread's share of the mean (1 is fair).
template <class Engine>
void contention(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, 100);
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::string> titles;
  for (int t = 0; t < threads; ++t) titles.push_back("thread " + std::to_string(t));
  int64_t pairs = 0;
  double smallestShare = 1;
  for (auto _ : state) {
    const std::vector<int64_t> calls = runThreads(state, threads, [&](int t) {
      uint32_t value = 0;
      e.post(titles[static_cast<size_t>(t)].c_str(), 1);
      benchmark::DoNotOptimize(e.take(titles[static_cast<size_t>(t)].c_str(), &value));
    });
    int64_t total = 0;
    for (int64_t c : calls) total += c;
    pairs += total;
    const double mean = static_cast<double>(total) / threads;
    const double smallest = static_cast<double>(*std::min_element(calls.begin(), calls.end()));
    smallestShare = std::min(smallestShare, mean > 0 ? smallest / mean : 0);
  }
  state.SetItemsProcessed(pairs);
  state.counters["smallest_share"] = smallestShare;
  e.reset();
}

// W9: one thread posting and taking at depth 100, with (argument 1) or without (0) another thread
// that loops in postDelivered on a title nobody takes.
template <class Engine>
void pairsBesideDeliveryPoster(benchmark::State& state) {
  Engine& e = engine<Engine>();
  e.reset();
  fill(e, 100);
  std::atomic<bool> stop{false};
  std::thread poster;
  if (state.range(0) != 0) {
    poster = std::thread([&] {
      while (!stop.load()) e.postDelivered("unread", 1);
    });
  }
  int64_t pairs = 0;
  for (auto _ : state) {
    pairs += runThreads(state, 1, [&](int) {
      uint32_t value = 0;
      e.post("mine", 1);
      benchmark::DoNotOptimize(e.take("mine", &value));
    })[0];
  }
  stop = true;
  if (poster.joinable()) poster.join();
  state.SetItemsProcessed(pairs);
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

// The oldest-first take, for the engines that have one.
template <class Engine>
void registerOldestFirst() {
  benchmark::RegisterBenchmark(("W10/" + std::string(Engine::kName)).c_str(),
                               postAndTakeOldest<Engine>)
      ->Apply(depths);
}

// The workloads of sleeping threads, contention and delivery, for the engines that can wait.
template <class Engine>
void registerWaitingEngine() {
  using benchmark::RegisterBenchmark;
  const std::string name = Engine::kName;
  RegisterBenchmark(("W6/" + name).c_str(), postWithWaiters<Engine>)
      ->ArgName("waiters")
      ->Arg(0)
      ->Arg(1)
      ->Arg(4);
  RegisterBenchmark(("W7/" + name).c_str(), wakeLatency<Engine>)->Iterations(2000)->UseRealTime();
  RegisterBenchmark(("W21/" + name).c_str(), postAndWaitTake<Engine>);
  RegisterBenchmark(("W8/" + name).c_str(), contention<Engine>)
      ->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->Arg(4)
      ->Arg(8)
      ->Arg(16)
      ->Iterations(3)
      ->UseManualTime();
  RegisterBenchmark(("W9/" + name).c_str(), pairsBesideDeliveryPoster<Engine>)
      ->ArgName("poster")
      ->Arg(0)
      ->Arg(1)
      ->Iterations(3)
      ->UseManualTime();
}

void ignoreTimeout(const char*, const char*) {}

// W12, for the builds of the library.
template <class Engine>
void registerStall() {
  benchmark::RegisterBenchmark(("W12/" + std::string(Engine::kName)).c_str(),
                               stallByALargeCall<Engine>)
      ->ArgName("title")
      ->Arg(0)
      ->Arg(1)
      ->Iterations(5)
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
  // In a process that has never started a thread, libstdc++'s std::mutex takes no lock at all
  // (it asks glibc whether the process is single-threaded), which would leave the keyed queues
  // with nothing to pay. postbox serves processes whose threads share a queue, so every engine is
  // measured in one that has started a thread.
  std::thread([] {}).join();
  // W19's watches take a descriptor each.
  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    descriptors.rlim_cur = descriptors.rlim_max;
    setrlimit(RLIMIT_NOFILE, &descriptors);
  }
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
  bench::registerEngine<bench::Library>();
  bench::registerEngine<bench::Model>();
  bench::registerEngine<bench::Keyed>();
  bench::registerEngine<bench::FastKeyed>();
  bench::registerOldestFirst<bench::Library>();
  bench::registerOldestFirst<bench::Model>();
  bench::registerOldestFirst<bench::Keyed>();
  bench::registerOldestFirst<bench::FastKeyed>();
  benchmark::RegisterBenchmark("W18/Library", bench::batches)
      ->ArgNames({"depth", "takes", "batch"})
      ->ArgsProduct({{0, 100}, {0, 1}, {0, 1}})
      ->UseManualTime();
  benchmark::RegisterBenchmark("W11/Library", bench::postAndTakeReporting)
      ->ArgNames({"depth", "report"})
      ->Args({100, 0})
      ->Args({100, 1});
  // W9's posters time out by design: their reports would only fill the terminal.
  msg_setTimeoutReport(bench::ignoreTimeout);
  bench::registerWaitingEngine<bench::Library>();
  bench::registerWaitingEngine<bench::Keyed>();
  bench::registerWaitingEngine<bench::FastKeyed>();
  bench::registerStall<bench::Library>();
  static const bench::CrowdApi linkedCrowd = bench::linkedCrowdApi();
  bench::registerCrowd("Library", &linkedCrowd);
  benchmark::RegisterBenchmark("W7/Handoff", bench::wakeLatency<bench::Handoff>)
      ->Iterations(2000)
      ->UseRealTime();
  if (loadedPath != nullptr) {
    bench::Loaded& loaded = bench::engine<bench::Loaded>();
    if (!loaded.load(loadedPath)) return 1;
    bench::registerEngine<bench::Loaded>();
    bench::registerStall<bench::Loaded>();
    if (loaded.canWait()) {
      loaded.setTimeoutReport(bench::ignoreTimeout);
      bench::registerWaitingEngine<bench::Loaded>();
    }
    static bench::CrowdApi loadedCrowd;
    bench::bindCrowdApi(loaded.handle, &loadedCrowd);
    if (loadedCrowd.complete()) bench::registerCrowd("Loaded", &loadedCrowd);
  }
  benchmark::RegisterBenchmark("W1watch/Library", bench::postAndTakeWatched)
      ->ArgName("watched")
      ->Arg(0)
      ->Arg(1);
  // Last: the bound it sets stays known to the library (with no limit) for the rest of the run.
  benchmark::RegisterBenchmark("W1bound/Library", bench::postAndTakeBounded)
      ->ArgName("bound")
      ->Arg(0)
      ->Arg(1);
  benchmark::RegisterBenchmark("floor/mutex", bench::mutexFloor);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
