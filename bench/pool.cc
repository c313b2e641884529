// A busy process on the library as a host uses it, beside what the host would write instead
// (bench/README.md has the table of every workload):
// - W14, a worker pool: a producer posts jobs under "job", workers take them oldest first with
//   msg_waitTakeAny({"job", "stop"}), do some work and post each result under "result", and the
//   producer takes the results oldest first; then one "stop" per worker. Beside it, the same
//   program on two std::mutex + std::condition_variable + std::deque queues. Jobs per second and
//   CPU seconds per job, medians of interleaved runs.
// - W15, a flood: one thread posts as fast as it can while one consumer takes oldest first and
//   works 100 µs per message; the messages per second the consumer gets, beside the same consumer
//   on a plain deque behind a std::mutex.
// - W16, the flood with a bound: the title bounded at 1 000 messages and the producer posting with
//   msg_waitPost, beside a bounded deque with two condition variables: the consumer's messages
//   per second, the producer's CPU seconds and the process's peak resident set, each run in a
//   child process of its own.
// - W17, an event loop: from a post to the return of the take that a loop in epoll_wait on a
//   watch makes when it wakes, beside the same hand-off through a bare eventfd between the same
//   two threads (p50 and p99); and how often an idle loop wakes in 2 s. Linux.
// - worst call: threads each posting and taking a title of their own; the longest single call.
// Prints one line per measurement; with --json=FILE, also appends each as a line of JSON (for
// bench/charts.py). --quick runs fewer and shorter rounds (for CI).
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json_lines.h"
#include "measure.h"
#include "postbox.h"

namespace {

using bench::appendJson;
using bench::Clock;
using bench::cpuSeconds;
using bench::jsonPath;
using bench::median;
using bench::percentileOf;
using bench::seconds;
using bench::threadCpuSeconds;
using bench::Work;

const Work& work() {
  static const Work calibrated;
  return calibrated;
}

struct PoolRun {
  double jobsPerSecond;
  double cpuPerJob;
};

constexpr uint32_t kStop = 0xFFFFFFFFu;

// The pool on the library.
PoolRun postboxPool(int workers, uint32_t jobs, uint64_t rounds) {
  const double cpuBefore = cpuSeconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([rounds] {
      const char* const titles[] = {"job", "stop"};
      for (;;) {
        uint32_t job = 0;
        if (msg_waitTakeAny(titles, 2, &job, nullptr, nullptr, MSG_WAIT_FOREVER) != 0) return;
        msg_post("result", job, Work::spin(rounds), 0);
      }
    });
  }
  for (uint32_t job = 0; job < jobs; ++job) msg_post("job", job, 0, 0);
  uint32_t result = 0;
  for (uint32_t done = 0; done < jobs; ++done) {
    msg_waitTakeOldest("result", &result, nullptr, nullptr, MSG_WAIT_FOREVER);
  }
  for (int w = 0; w < workers; ++w) msg_post("stop", 0, 0, 0);
  for (std::thread& worker : pool) worker.join();
  const double elapsed = seconds(Clock::now() - start);
  return {jobs / elapsed, (cpuSeconds() - cpuBefore) / jobs};
}

// A queue as a user would write one: a deque behind a mutex, with a condition variable to wait on.
class DequeQueue {
 public:
  void push(uint32_t value) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      values_.push_back(value);
    }
    nonEmpty_.notify_one();
  }
  uint32_t waitPop() {
    std::unique_lock<std::mutex> guard(mutex_);
    nonEmpty_.wait(guard, [this] { return !values_.empty(); });
    const uint32_t value = values_.front();
    values_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable nonEmpty_;
  std::deque<uint32_t> values_;
};

// The same pool on two such queues; a stop is a job of its own value.
PoolRun dequePool(int workers, uint32_t jobs, uint64_t rounds) {
  const double cpuBefore = cpuSeconds();
  const Clock::time_point start = Clock::now();
  DequeQueue jobQueue, resultQueue;
  std::vector<std::thread> pool;
  for (int w = 0; w < workers; ++w) {
    pool.emplace_back([&, rounds] {
      for (;;) {
        const uint32_t job = jobQueue.waitPop();
        if (job == kStop) return;
        Work::spin(rounds);
        resultQueue.push(job);
      }
    });
  }
  for (uint32_t job = 0; job < jobs; ++job) jobQueue.push(job);
  for (uint32_t done = 0; done < jobs; ++done) resultQueue.waitPop();
  for (int w = 0; w < workers; ++w) jobQueue.push(kStop);
  for (std::thread& worker : pool) worker.join();
  const double elapsed = seconds(Clock::now() - start);
  return {jobs / elapsed, (cpuSeconds() - cpuBefore) / jobs};
}

void pool(int runs, uint32_t jobs, const std::vector<double>& works,
          const std::vector<int>& workerCounts) {
  for (const double workNs : works) {
    for (const int workers : workerCounts) {
      const uint64_t rounds = work().roundsFor(workNs);
      std::vector<double> postboxRate, postboxCpu, dequeRate, dequeCpu;
      for (int run = 0; run < runs; ++run) {
        const PoolRun onPostbox = postboxPool(workers, jobs, rounds);
        const PoolRun onDeques = dequePool(workers, jobs, rounds);
        postboxRate.push_back(onPostbox.jobsPerSecond);
        postboxCpu.push_back(onPostbox.cpuPerJob);
        dequeRate.push_back(onDeques.jobsPerSecond);
        dequeCpu.push_back(onDeques.cpuPerJob);
      }
      const double rate = median(postboxRate), baseRate = median(dequeRate);
      const double cpu = median(postboxCpu), baseCpu = median(dequeCpu);
      std::printf(
          "W14 work %4.0f ns, %2d workers: postbox %.3f M jobs/s, deques %.3f M/s: %.2f x; "
          "CPU per job %.2f x\n",
          workNs, workers, rate / 1e6, baseRate / 1e6, rate / baseRate, cpu / baseCpu);
      char line[256];
      std::snprintf(
          line, sizeof line,
          "{\"part\":\"pool\",\"work_ns\":%.0f,\"workers\":%d,\"postbox_jobs_per_s\":%.0f,"
          "\"deques_jobs_per_s\":%.0f,\"postbox_cpu_per_job\":%.3g,"
          "\"deques_cpu_per_job\":%.3g}",
          workNs, workers, rate, baseRate, cpu, baseCpu);
      appendJson(line);
    }
  }
}

// How many messages the consumer took while the poster flooded for `length`.
template <class Post, class Take>
double floodRate(Clock::duration length, Post post, Take take) {
  const uint64_t rounds = work().roundsFor(100000);
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop.load(std::memory_order_relaxed)) post();
  });
  uint64_t taken = 0;
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < length) {
    if (take()) {
      Work::spin(rounds);
      ++taken;
    }
  }
  const double elapsed = seconds(Clock::now() - start);
  stop = true;
  poster.join();
  return static_cast<double>(taken) / elapsed;
}

void flood(int runs, Clock::duration length) {
  std::vector<double> postboxRates, dequeRates;
  for (int run = 0; run < runs; ++run) {
    postboxRates.push_back(floodRate(
        length, [] { msg_post("flood", 1, 0, 0); },
        [] {
          uint32_t value = 0;
          return msg_waitTakeOldest("flood", &value, nullptr, nullptr, 100);
        }));
    msg_clear();
    std::mutex mutex;
    std::deque<uint32_t> values;
    dequeRates.push_back(floodRate(
        length,
        [&] {
          std::lock_guard<std::mutex> guard(mutex);
          values.push_back(1);
        },
        [&] {
          std::lock_guard<std::mutex> guard(mutex);
          if (values.empty()) return false;
          values.pop_front();
          return true;
        }));
  }
  const double rate = median(postboxRates), baseRate = median(dequeRates);
  std::printf("W15 flood: the consumer gets %.2f k/s on postbox, %.2f k/s on a deque: %.2f x\n",
              rate / 1e3, baseRate / 1e3, rate / baseRate);
  char line[160];
  std::snprintf(line, sizeof line,
                "{\"part\":\"flood\",\"postbox_per_s\":%.0f,\"deque_per_s\":%.0f}", rate, baseRate);
  appendJson(line);
}

struct BoundedRun {
  double consumerPerSecond;
  double producerCpuSeconds;
  double peakResidentBytes;
};

// A producer posting as fast as its bound lets it while one consumer takes oldest first and works
// 100 µs per message, for `length`: `post()` waits for room, `take()` for a message (false when
// none came), and `release()` lets a producer that waits for room go once it is told to stop.
template <class Post, class Take, class Release>
BoundedRun boundedFlood(Clock::duration length, Post post, Take take, Release release) {
  const uint64_t rounds = work().roundsFor(100000);
  std::atomic<bool> stop{false};
  double producerCpu = 0;
  std::thread producer([&] {
    const double before = threadCpuSeconds();
    while (!stop.load(std::memory_order_relaxed)) post();
    producerCpu = threadCpuSeconds() - before;
  });
  uint64_t taken = 0;
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < length) {
    if (take()) {
      Work::spin(rounds);
      ++taken;
    }
  }
  const double elapsed = seconds(Clock::now() - start);
  stop = true;
  release();
  producer.join();
  return {static_cast<double>(taken) / elapsed, producerCpu, bench::peakResidentBytes()};
}

// Runs `measure()` in a child process, so that each run's peak resident set is its own.
template <class Measure>
BoundedRun inChild(Measure measure) {
  int channel[2];
  if (pipe(channel) != 0) return {0, 0, 0};
  const pid_t child = fork();
  if (child == 0) {
    const BoundedRun run = measure();
    const ssize_t written = write(channel[1], &run, sizeof run);
    _exit(written == static_cast<ssize_t>(sizeof run) ? 0 : 1);
  }
  close(channel[1]);
  BoundedRun run{0, 0, 0};
  if (read(channel[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run = {0, 0, 0};
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return run;
}

// A deque bounded as a user would bound it: a mutex and two condition variables.
class BoundedDeque {
 public:
  explicit BoundedDeque(size_t bound) : bound_(bound) {}
  void push(uint32_t value) {
    std::unique_lock<std::mutex> guard(mutex_);
    notFull_.wait(guard, [this] { return values_.size() < bound_ || released_; });
    values_.push_back(value);
    guard.unlock();
    notEmpty_.notify_one();
  }
  bool pop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!notEmpty_.wait_for(guard, timeout, [this] { return !values_.empty(); })) return false;
    values_.pop_front();
    guard.unlock();
    notFull_.notify_one();
    return true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      released_ = true;
    }
    notFull_.notify_all();
  }

 private:
  const size_t bound_;
  bool released_ = false;
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<uint32_t> values_;
};

constexpr int32_t kFloodBound = 1000;

void boundedFlood(int runs, Clock::duration length) {
  std::vector<double> rates, baseRates, cpus, baseCpus, peaks, basePeaks;
  for (int run = 0; run < runs; ++run) {
    const BoundedRun onPostbox = inChild([&] {
      msg_setLimit("bounded flood", kFloodBound, MSG_FULL_REFUSE);
      return boundedFlood(
          length, [] { msg_waitPost("bounded flood", 1, 0, 0, MSG_WAIT_FOREVER); },
          [] {
            uint32_t value = 0;
            return msg_waitTakeOldest("bounded flood", &value, nullptr, nullptr, 100);
          },
          [] { msg_clear(); });  // room for the producer, which then sees it must stop
    });
    const BoundedRun onDeque = inChild([&] {
      BoundedDeque deque(kFloodBound);
      return boundedFlood(
          length, [&] { deque.push(1); }, [&] { return deque.pop(std::chrono::milliseconds(100)); },
          [&] { deque.release(); });
    });
    rates.push_back(onPostbox.consumerPerSecond);
    baseRates.push_back(onDeque.consumerPerSecond);
    cpus.push_back(onPostbox.producerCpuSeconds);
    baseCpus.push_back(onDeque.producerCpuSeconds);
    peaks.push_back(onPostbox.peakResidentBytes);
    basePeaks.push_back(onDeque.peakResidentBytes);
  }
  const double rate = median(rates), baseRate = median(baseRates);
  const double cpu = median(cpus), baseCpu = median(baseCpus);
  const double peak = median(peaks), basePeak = median(basePeaks);
  std::printf(
      "W16 bounded flood (bound %d): consumer %.2f k/s vs %.2f k/s on a bounded deque: %.2f x; "
      "producer CPU %.3f s vs %.3f s: %.2f x; peak RSS %.1f MB vs %.1f MB: %.2f x\n",
      kFloodBound, rate / 1e3, baseRate / 1e3, rate / baseRate, cpu, baseCpu,
      baseCpu > 0 ? cpu / baseCpu : 0, peak / 1e6, basePeak / 1e6, peak / basePeak);
  char line[256];
  std::snprintf(line, sizeof line,
                "{\"part\":\"bounded\",\"postbox_per_s\":%.0f,\"deque_per_s\":%.0f,"
                "\"postbox_producer_cpu_s\":%.4f,\"deque_producer_cpu_s\":%.4f,"
                "\"postbox_peak_rss\":%.0f,\"deque_peak_rss\":%.0f}",
                rate, baseRate, cpu, baseCpu, peak, basePeak);
  appendJson(line);
}

// Hand-offs from one thread to a loop in epoll_wait on `fd`: `send()` on the first thread wakes
// the loop, which calls `receive()`; the nanoseconds from before send() to after receive().
template <class Send, class Receive>
std::vector<double> loopLatencies(int fd, int handoffs, Send send, Receive receive) {
  const int loop = epoll_create1(EPOLL_CLOEXEC);
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.fd = fd;
  epoll_ctl(loop, EPOLL_CTL_ADD, fd, &interest);
  std::atomic<int64_t> sentAt{0};
  std::atomic<int> received{0};
  std::vector<double> latencies;
  std::thread loopThread([&] {
    for (int n = 0; n < handoffs; ++n) {
      epoll_event event{};
      if (epoll_wait(loop, &event, 1, 1000) != 1) break;
      receive();
      latencies.push_back(
          static_cast<double>(Clock::now().time_since_epoch().count() - sentAt.load()));
      received.fetch_add(1);
    }
  });
  for (int n = 0; n < handoffs; ++n) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // the loop is asleep again
    sentAt = Clock::now().time_since_epoch().count();
    send();
    while (received.load() == n) {
    }
  }
  loopThread.join();
  close(loop);
  return latencies;
}

void eventLoop(int handoffs) {
  const char* const titles[] = {"loop"};
  const int32_t watch = msg_watch(titles, 1);
  const std::vector<double> onWatch = loopLatencies(
      msg_watchFd(watch), handoffs, [] { msg_post("loop", 1, 0, 0); },
      [] { msg_take("loop", nullptr, nullptr, nullptr); });
  const int bare = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const std::vector<double> onEventfd = loopLatencies(
      bare, handoffs,
      [bare] {
        const uint64_t one = 1;
        if (write(bare, &one, sizeof one) < 0) std::perror("eventfd write");
      },
      [bare] {
        uint64_t value = 0;
        if (read(bare, &value, sizeof value) < 0) std::perror("eventfd read");
      });
  close(bare);
  // An idle loop: nothing is posted under its title.
  const int loop = epoll_create1(EPOLL_CLOEXEC);
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.fd = msg_watchFd(watch);
  epoll_ctl(loop, EPOLL_CTL_ADD, interest.data.fd, &interest);
  int idleWakeUps = 0;
  const Clock::time_point idleUntil = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < idleUntil) {
    epoll_event event{};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(idleUntil - Clock::now());
    idleWakeUps += epoll_wait(loop, &event, 1, static_cast<int>(left.count()) + 1) > 0 ? 1 : 0;
  }
  close(loop);
  msg_unwatch(watch);
  const double p50 = percentileOf(onWatch, 0.5), p99 = percentileOf(onWatch, 0.99);
  const double bareP50 = percentileOf(onEventfd, 0.5), bareP99 = percentileOf(onEventfd, 0.99);
  std::printf(
      "W17 event loop: post to take %.1f / %.1f us (p50 / p99), bare eventfd %.1f / %.1f us: "
      "%.2f / %.2f x; an idle loop woke %d times in 2 s\n",
      p50 / 1e3, p99 / 1e3, bareP50 / 1e3, bareP99 / 1e3, p50 / bareP50, p99 / bareP99,
      idleWakeUps);
  char line[256];
  std::snprintf(line, sizeof line,
                "{\"part\":\"loop\",\"p50_ns\":%.0f,\"p99_ns\":%.0f,\"eventfd_p50_ns\":%.0f,"
                "\"eventfd_p99_ns\":%.0f,\"idle_wake_ups\":%d}",
                p50, p99, bareP50, bareP99, idleWakeUps);
  appendJson(line);
}

// The longest single post or take of `threads` threads, each posting and taking a title of its
// own at depth 100 for `length`.
void worstCall(int threads, Clock::duration length) {
  for (int i = 0; i < 100; ++i) msg_post("depth", 0, 0, 0);
  std::atomic<bool> stop{false};
  std::vector<double> worst(static_cast<size_t>(threads), 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      const std::string title = "thread " + std::to_string(t);
      double longest = 0;
      uint32_t value = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const Clock::time_point before = Clock::now();
        msg_post(title.c_str(), 1, 0, 0);
        const Clock::time_point between = Clock::now();
        msg_take(title.c_str(), &value, nullptr, nullptr);
        const Clock::time_point after = Clock::now();
        longest = std::max({longest, seconds(between - before), seconds(after - between)});
      }
      worst[static_cast<size_t>(t)] = longest;
    });
  }
  std::this_thread::sleep_for(length);
  stop = true;
  for (std::thread& thread : pool) thread.join();
  msg_clear();
  const double longest = *std::max_element(worst.begin(), worst.end());
  std::printf("worst call of %d threads over %.1f s: %.3f ms\n", threads, seconds(length),
              longest * 1e3);
  char line[120];
  std::snprintf(line, sizeof line, "{\"part\":\"worst\",\"threads\":%d,\"worst_s\":%.6f}", threads,
                longest);
  appendJson(line);
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  std::vector<double> works = {0, 250, 2500};
  std::vector<int> workerCounts = {1, 2, 4, 8, 16};
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--json=", 7) == 0) {
      jsonPath = argv[i] + 7;
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      only = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--work-ns=", 10) == 0) {
      works = {std::atof(argv[i] + 10)};
    } else if (std::strncmp(argv[i], "--workers=", 10) == 0) {
      workerCounts = {std::atoi(argv[i] + 10)};
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--quick] [--only=pool|flood|bounded|loop|worst] [--workers=N] [--work-ns=NS] "
          "[--json=FILE]\n",
          argv[0]);
      return 2;
    }
  }
  work();
  if (only.empty() || only == "pool")
    pool(quick ? 1 : 7, quick ? 20000 : 100000, works, workerCounts);
  // Before the unbounded flood, whose millions of messages would stay in the peak resident set
  // that the bounded flood's child processes inherit.
  if (only.empty() || only == "bounded") {
    boundedFlood(quick ? 1 : 5, std::chrono::milliseconds(quick ? 200 : 1000));
  }
  if (only.empty() || only == "flood") {
    flood(quick ? 1 : 5, std::chrono::milliseconds(quick ? 100 : 400));
  }
  if (only.empty() || only == "loop") eventLoop(quick ? 200 : 2000);
  if (only.empty() || only == "worst") worstCall(12, std::chrono::milliseconds(quick ? 200 : 2000));
  return 0;
}
