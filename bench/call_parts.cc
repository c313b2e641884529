// Where one thread's post + take goes, part by part: each layer of the call timed alone on the
// same title (100 messages of other titles queued), from the title's identifier up to the record
// behind its lock, beside the fast keyed engine's whole post + take. The parts:
//   id        two msg_makemsgid calls of the title
//   lock      two lock + unlock pairs of the postbox's lock; the engine's spinlock; std::mutex
//   store     post() and take() on the queue record itself, no lock
//   locked    the same through LockedPostbox::run(), the lock and the end of a change included
//             (waiting:1: the take in its waiting form, which finds the message at once)
// The exported calls add the title's identifier and a test or two: W1 of postbox_bench times them
// through the shared library.
// `bench/README.md` gives a run's figures.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <thread>

#include "engines.h"
#include "ops/locking_operations.h"
#include "ops/operations.h"
#include "postbox.h"
#include "sync/lock.h"
#include "sync/locked_postbox.h"

namespace {

namespace internal = postbox::internal;

constexpr const char* kTitle = "mine";

template <class Post>
void queueOthers(Post post) {
  for (int i = 0; i < 100; ++i) post(("other " + std::to_string(i)).c_str());
}

void Id(benchmark::State& state) {
  const char* volatile title = kTitle;
  for (auto _ : state) {
    benchmark::DoNotOptimize(msg_makemsgid(title));
    benchmark::DoNotOptimize(msg_makemsgid(title));
  }
}

template <class Mutex>
void LockPairs(benchmark::State& state) {
  static Mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

// The fast keyed engine's lock, outside the engine.
class SpinLock {
 public:
  void lock() noexcept {
    while (held_.exchange(true, std::memory_order_acquire)) {
    }
  }
  void unlock() noexcept { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

void Store(benchmark::State& state) {
  internal::Postbox box;
  queueOthers([&](const char* title) { internal::post(box, title, 0, 0, 0, nullptr, nullptr); });
  const char* volatile title = kTitle;
  uint32_t value = 0;
  for (auto _ : state) {
    internal::post(box, title, 1, 0, 0, nullptr, nullptr);
    internal::take(box, title, &value, nullptr, nullptr);
  }
  benchmark::DoNotOptimize(value);
}

// waiting:1 takes in the waiting form, which finds its message at once.
void Locked(benchmark::State& state) {
  const bool waiting = state.range(0) != 0;
  internal::LockedPostbox shared;
  queueOthers([&](const char* title) {
    shared.run([&](internal::Postbox& box) {
      return internal::post(box, title, 0, 0, 0, nullptr, nullptr);
    });
  });
  const char* volatile title = kTitle;
  uint32_t value = 0;
  for (auto _ : state) {
    const internal::Title name(title);
    shared.run([&](internal::Postbox& box) {
      return internal::post(box, name, 1, 0, 0, nullptr, nullptr);
    });
    if (waiting) {
      internal::waitTake(shared, title, &value, nullptr, nullptr, MSG_WAIT_FOREVER);
    } else {
      const internal::Title again(title);
      shared.run([&](internal::Postbox& box) {
        return internal::take(box, again, &value, nullptr, nullptr);
      });
    }
  }
  benchmark::DoNotOptimize(value);
}

void FastKeyed(benchmark::State& state) {
  static bench::FastKeyed engine;
  queueOthers([](const char* title) { engine.post(title, 0); });
  uint32_t value = 0;
  for (auto _ : state) {
    engine.post(kTitle, 1);
    engine.take(kTitle, &value);
  }
  engine.reset();
  benchmark::DoNotOptimize(value);
}

BENCHMARK(Id)->Name("parts/id");
BENCHMARK(LockPairs<internal::Lock>)->Name("parts/lock");
BENCHMARK(LockPairs<SpinLock>)->Name("parts/lock_spinlock");
BENCHMARK(LockPairs<std::mutex>)->Name("parts/lock_std_mutex");
BENCHMARK(Store)->Name("parts/store");
BENCHMARK(Locked)->Name("parts/locked")->ArgName("waiting")->Arg(0)->Arg(1);
BENCHMARK(FastKeyed)->Name("parts/fast_keyed");

}  // namespace

int main(int argc, char** argv) {
  // As in postbox_bench: a process that has started a thread, so that std::mutex takes its lock.
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
