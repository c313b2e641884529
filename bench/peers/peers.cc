// One workload on one queue per process, as bench/peers/run.py drives it: postbox beside the
// queues a user would pick instead (queues.h). Prints one line of JSON with the figures; every run
// checks that each message arrived exactly once (and in order where the queue promises it) and
// exits 1 with what went wrong otherwise.
//
//   peers --list                               the queues built in, with their set-up and workloads
//   peers --calibrate                          the work loop's rounds per ns on this machine
//   peers --workload=W --queue=Q [options]     one run
//
// Workloads (each runs for --seconds, then drains and checks):
//   pool      1 producer keeps --window jobs in flight among --workers workers, each job
//             --work-ns of calibrated work; results come back on a second queue; a clean stop
//   pingpong  a value there and back between two threads: round-trip p50 and p99
//   flood     1 producer as fast as it can, 1 consumer as fast as it can: both rates, peak RSS
//   bounded   the flood on a queue bounded at 1024: consumer rate, producer CPU per message
//   batch     the flood with a consumer that takes up to 64 at once (the queues with a bulk take)
//   mpmc      4 producers and 4 consumers on one queue: messages per second
//   loop      a thread hands values to an epoll loop on the queue's descriptor: p50 and p99
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "measure.h"
#include "queues.h"

namespace peers {
namespace {

using bench::Clock;
using bench::percentileOf;
using bench::seconds;
using bench::Work;

struct Options {
  std::string workload, queue;
  int workers = 4;
  double workNs = 0;
  int window = 256;
  double seconds = 0.5;
  int handoffs = 2000;
  double roundsPerNs = 0;  // 0: calibrate here
  bool loseOne = false;    // test hook: the flood's consumer drops one message, which must fail
};

// A failed check: the run's figures mean nothing, and the driver must hear of it.
[[noreturn]] void checkFailed(const Options& options, const std::string& what) {
  std::fprintf(stderr, "CHECK FAILED (%s on %s): %s\n", options.workload.c_str(),
               options.queue.c_str(), what.c_str());
  std::fflush(stderr);
  std::_Exit(1);  // at once: other threads may still be waiting on the queue
}

// Ends the process if a run has not finished in time: a lost message would otherwise leave a
// consumer waiting for ever.
void startWatchdog(const Options& options) {
  const double limit = 60 + 20 * options.seconds;
  std::thread([options, limit] {
    std::this_thread::sleep_for(std::chrono::duration<double>(limit));
    checkFailed(options, "not finished after " + std::to_string(limit) +
                             " s: a message was lost or a queue hung");
  }).detach();
}

struct Figure {
  const char* name;
  double value;
};

void printResult(const Options& options, const char* setup, const std::string& config,
                 const std::vector<Figure>& figures) {
  std::string line = "{\"workload\":\"" + options.workload + "\",\"queue\":\"" + options.queue +
                     "\",\"config\":\"" + config + "\",\"figures\":{";
  for (size_t i = 0; i < figures.size(); ++i) {
    char figure[96];
    std::snprintf(figure, sizeof figure, "%s\"%s\":%.6g", i == 0 ? "" : ",", figures[i].name,
                  figures[i].value);
    line += figure;
  }
  line += std::string("},\"setup\":\"") + setup + "\"}";
  std::printf("%s\n", line.c_str());
}

// ---- pool ----

template <class Q>
void pool(const Options& options) {
  const uint64_t rounds = Work(options.roundsPerNs).roundsFor(options.workNs);
  Q jobs("jobs", {1, options.workers, 0, false});
  Q results("results", {options.workers, 1, 0, false});
  std::atomic<int> stopped{0};
  const double cpuBefore = bench::cpuSeconds();
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < options.workers; ++w) {
    workers.emplace_back([&] {
      typename Q::Consumer in(jobs);
      typename Q::Producer out(results);
      uint64_t job = 0;
      while (in.pop(job)) {
        Work::spin(rounds);
        out.push(job);
      }
      stopped.fetch_add(1);
    });
  }
  typename Q::Producer out(jobs);
  typename Q::Consumer in(results);
  const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double>(options.seconds));
  std::vector<uint8_t> seen;
  uint64_t issued = 0, done = 0;
  auto issue = [&] {
    seen.push_back(0);
    out.push(issued++);
  };
  for (int i = 0; i < options.window; ++i) issue();
  while (done < issued) {
    uint64_t result = 0;
    if (!in.pop(result)) checkFailed(options, "a stop on the result queue");
    if (result >= issued)
      checkFailed(options, "result " + std::to_string(result) + " never issued");
    if (seen[result]) checkFailed(options, "result " + std::to_string(result) + " came twice");
    seen[result] = 1;
    ++done;
    if (Clock::now() < deadline) issue();
  }
  const double elapsed = seconds(Clock::now() - start);
  jobs.stop();
  for (std::thread& worker : workers) worker.join();
  const double cpu = bench::cpuSeconds() - cpuBefore;
  if (stopped.load() != options.workers) checkFailed(options, "a worker did not stop");
  uint64_t extra = 0;
  if (in.tryPop(extra)) checkFailed(options, "a result left over after the stop");
  printResult(options, Q::setup(),
              std::to_string(options.workers) + " workers, " +
                  std::to_string(static_cast<int>(options.workNs)) + " ns",
              {{"jobs_per_s", static_cast<double>(done) / elapsed},
               {"cpu_per_job_s", cpu / static_cast<double>(done)}});
}

// ---- pingpong ----

template <class Q>
void pingpong(const Options& options) {
  Q there("ping", {1, 1, 0, false});
  Q back("pong", {1, 1, 0, false});
  std::thread echo([&] {
    typename Q::Consumer in(there);
    typename Q::Producer out(back);
    uint64_t value = 0;
    while (in.pop(value)) out.push(value);
  });
  typename Q::Producer out(there);
  typename Q::Consumer in(back);
  constexpr uint64_t kWarmUp = 200;
  std::vector<double> roundTrips;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(options.seconds));
  for (uint64_t n = 0; n < kWarmUp + 200000 && (n < kWarmUp + 1000 || Clock::now() < end); ++n) {
    const Clock::time_point before = Clock::now();
    out.push(n);
    uint64_t value = 0;
    if (!in.pop(value) || value != n) {
      checkFailed(options, "sent " + std::to_string(n) + ", got " + std::to_string(value));
    }
    if (n >= kWarmUp) {
      roundTrips.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
    }
  }
  there.stop();
  echo.join();
  printResult(
      options, Q::setup(), "1 round trip",
      {{"p50_ns", percentileOf(roundTrips, 0.5)}, {"p99_ns", percentileOf(roundTrips, 0.99)}});
}

// ---- flood and bounded flood ----

// `batch`: the consumer takes up to kBatch at once (the queue's bulk take).
constexpr size_t kBatch = 64;

template <class Q>
void flood(const Options& options, size_t bound, bool batch = false) {
  Q queue("flood", {1, 1, bound, false});
  std::atomic<bool> stopPosting{false};
  uint64_t produced = 0;
  double producerSeconds = 0, producerCpu = 0;
  std::thread producer([&] {
    typename Q::Producer out(queue);
    const double cpuBefore = bench::threadCpuSeconds();
    const Clock::time_point start = Clock::now();
    uint64_t n = 0;
    while (!stopPosting.load(std::memory_order_relaxed)) out.push(n++);
    producerSeconds = seconds(Clock::now() - start);
    producerCpu = bench::threadCpuSeconds() - cpuBefore;
    produced = n;
    queue.stop();
  });
  // The consumer runs here, checking the order as it goes: one producer, so every queue here
  // delivers in order.
  typename Q::Consumer in(queue);
  uint64_t expected = 0, value = 0;
  auto check = [&] {
    if (value != expected) {
      checkFailed(options,
                  "expected " + std::to_string(expected) + ", got " + std::to_string(value));
    }
    ++expected;
  };
  const Clock::time_point start = Clock::now();
  const auto window =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds));
  Clock::time_point now = start;
  uint64_t values[kBatch];
  // Takes what the next call gives: a batch, or one; false at the stop.
  auto takeSome = [&]() -> bool {
    if constexpr (Q::kBatch) {
      if (batch) {
        const size_t count = in.popBatch(values, kBatch);
        for (size_t i = 0; i < count; ++i) {
          value = values[i];
          if (options.loseOne && expected == 1000 && i + 1 < count) value = values[++i];
          check();
        }
        return count != 0;
      }
    }
    if (!in.pop(value)) return false;
    if (options.loseOne && expected == 1000 && !in.pop(value)) return false;
    check();
    return true;
  };
  while (now - start < window) {
    for (int i = 0; i < 256; ++i) {
      if (!takeSome()) checkFailed(options, "a stop during the flood");
    }
    now = Clock::now();
  }
  const double consumerRate = static_cast<double>(expected) / seconds(now - start);
  stopPosting = true;
  // Drain what is left up to the stop that the producer sends when it ends. A queue may hand over
  // the stop before the producer's last values (the stop comes from a producer token or socket of
  // its own), so those are then taken without waiting, each still in order, until all have come
  // or 10 s have passed.
  while (takeSome()) {
  }
  producer.join();
  const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(10);
  while (expected < produced && Clock::now() < giveUp) {
    if (in.tryPop(value)) check();
  }
  if (expected != produced) {
    checkFailed(options,
                std::to_string(produced) + " posted, " + std::to_string(expected) + " taken");
  }
  if (batch) {
    printResult(options, Q::setup(),
                "unbounded, a consumer of batches of " + std::to_string(kBatch),
                {{"consumer_per_s", consumerRate},
                 {"producer_per_s", static_cast<double>(produced) / producerSeconds}});
  } else if (bound == 0) {
    printResult(options, Q::setup(), "unbounded",
                {{"consumer_per_s", consumerRate},
                 {"producer_per_s", static_cast<double>(produced) / producerSeconds},
                 {"peak_rss_bytes", bench::peakResidentBytes()}});
  } else {
    printResult(options, Q::setup(), "bound " + std::to_string(bound),
                {{"consumer_per_s", consumerRate},
                 {"producer_cpu_per_msg_s", producerCpu / static_cast<double>(produced)}});
  }
}

// ---- 4 producers + 4 consumers on one queue ----

template <class Q>
void mpmc(const Options& options) {
  constexpr int kProducers = 4, kConsumers = 4;
  constexpr uint64_t kMostPerProducer = 4000000;
  constexpr int kProducerShift = 40;
  Q queue("mpmc", {kProducers, kConsumers, 0, false});
  struct alignas(64) Taken {
    std::atomic<uint64_t> count{0};
  };
  std::vector<Taken> taken(kConsumers);
  std::vector<std::vector<uint64_t>> received(kConsumers);
  std::vector<uint64_t> sent(kProducers, 0);
  std::vector<std::thread> consumers, producers;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options.seconds));
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      typename Q::Consumer in(queue);
      std::vector<uint64_t>& mine = received[static_cast<size_t>(c)];
      uint64_t value = 0;
      while (in.pop(value)) {
        mine.push_back(value);
        taken[static_cast<size_t>(c)].count.store(mine.size(), std::memory_order_relaxed);
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      typename Q::Producer out(queue);
      const uint64_t base = uint64_t(p) << kProducerShift;
      uint64_t n = 0;
      while (n < kMostPerProducer && ((n & 255) != 0 || Clock::now() < end)) out.push(base | n++);
      sent[static_cast<size_t>(p)] = n;
    });
  }
  for (std::thread& producer : producers) producer.join();
  uint64_t total = 0;
  for (const uint64_t n : sent) total += n;
  auto takenSoFar = [&] {
    uint64_t sum = 0;
    for (const Taken& t : taken) sum += t.count.load(std::memory_order_relaxed);
    return sum;
  };
  while (takenSoFar() < total) std::this_thread::sleep_for(std::chrono::microseconds(50));
  const double elapsed = seconds(Clock::now() - start);
  queue.stop();
  for (std::thread& consumer : consumers) consumer.join();
  std::vector<std::vector<uint8_t>> seen(kProducers);
  for (int p = 0; p < kProducers; ++p) seen[static_cast<size_t>(p)].assign(sent[size_t(p)], 0);
  for (const std::vector<uint64_t>& values : received) {
    for (const uint64_t value : values) {
      const uint64_t p = value >> kProducerShift, n = value & ((uint64_t{1} << kProducerShift) - 1);
      if (p >= kProducers || n >= sent[p]) {
        checkFailed(options, "value " + std::to_string(value) + " never sent");
      }
      if (seen[p][n]) checkFailed(options, "value " + std::to_string(value) + " came twice");
      seen[p][n] = 1;
    }
  }
  if (takenSoFar() != total) checkFailed(options, "more taken than sent");
  printResult(options, Q::setup(), "4 x 4", {{"msgs_per_s", static_cast<double>(total) / elapsed}});
}

// ---- event loop ----

template <class Q>
void loop(const Options& options) {
  Q queue("loop", {1, 1, 0, true});
  std::atomic<int64_t> sentAt{0};
  std::atomic<int> received{-1};  // -1: the loop is not ready yet
  std::vector<double> latencies;
  std::thread loopThread([&] {
    typename Q::Receiver receiver(queue);
    const int loop = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.fd = receiver.fd();
    if (epoll_ctl(loop, EPOLL_CTL_ADD, interest.data.fd, &interest) != 0) {
      checkFailed(options, "epoll_ctl");
    }
    received = 0;
    for (int n = 0; n < options.handoffs; ++n) {
      uint64_t value = 0;
      while (!receiver.tryPop(value)) {
        epoll_event event{};
        if (epoll_wait(loop, &event, 1, 10000) != 1) checkFailed(options, "no wake-up in 10 s");
      }
      latencies.push_back(
          static_cast<double>(Clock::now().time_since_epoch().count() - sentAt.load()));
      if (value != static_cast<uint64_t>(n)) checkFailed(options, "a value out of turn");
      received.fetch_add(1);
    }
    close(loop);
  });
  while (received.load() < 0) std::this_thread::yield();
  {
    typename Q::Producer out(queue);
    for (int n = 0; n < options.handoffs; ++n) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the loop is asleep again
      sentAt = Clock::now().time_since_epoch().count();
      out.push(static_cast<uint64_t>(n));
      while (received.load() == n) {
      }
    }
    loopThread.join();
  }
  using Tick = std::chrono::duration<double, Clock::period>;
  const double nsPerTick = std::chrono::duration<double, std::nano>(Tick(1)).count();
  printResult(options, Q::setup(), "post to take",
              {{"p50_ns", percentileOf(latencies, 0.5) * nsPerTick},
               {"p99_ns", percentileOf(latencies, 0.99) * nsPerTick}});
}

// ---- the queues and what each offers ----

template <class Q>
std::vector<std::string> workloadsOf() {
  // Workloads of one queue would measure the deque again.
  if constexpr (std::is_same_v<Q, OneLockDequeQueue>) return {"pool", "pingpong"};
  std::vector<std::string> workloads = {"pool", "pingpong", "flood", "mpmc"};
  if (Q::kBounded) workloads.push_back("bounded");
  if (Q::kLoop) workloads.push_back("loop");
  if (Q::kBatch) workloads.push_back("batch");
  return workloads;
}

template <class Q>
bool run(const Options& options) {
  if (options.queue != Q::kName) return false;
  const std::vector<std::string> offered = workloadsOf<Q>();
  if (std::find(offered.begin(), offered.end(), options.workload) == offered.end()) {
    std::fprintf(stderr, "%s does not offer the workload %s\n", Q::kName, options.workload.c_str());
    std::exit(3);
  }
  if (options.workload == "pool") pool<Q>(options);
  if (options.workload == "pingpong") pingpong<Q>(options);
  if (options.workload == "flood") flood<Q>(options, 0);
  if (options.workload == "bounded") flood<Q>(options, 1024);
  if (options.workload == "batch") flood<Q>(options, 0, true);
  if (options.workload == "mpmc") mpmc<Q>(options);
  if constexpr (Q::kLoop) {
    if (options.workload == "loop") loop<Q>(options);
  }
  return true;
}

template <class Q>
void list() {
  std::string workloads;
  for (const std::string& workload : workloadsOf<Q>()) {
    workloads += (workloads.empty() ? "\"" : ",\"") + workload + "\"";
  }
  std::printf("{\"queue\":\"%s\",\"workloads\":[%s],\"setup\":\"%s\"}\n", Q::kName,
              workloads.c_str(), Q::setup());
}

template <class... Queues>
struct QueueList {
  static void listAll() { (list<Queues>(), ...); }
  static bool runOne(const Options& options) { return (run<Queues>(options) || ...); }
};

using AllQueues = QueueList<PostboxQueue, DequeQueue, OneLockDequeQueue
#if defined(POSTBOX_PEER_MOODYCAMEL)
                            ,
                            MoodycamelQueue<true>, MoodycamelQueue<false>
#endif
#if defined(POSTBOX_PEER_TBB)
                            ,
                            TbbQueue
#endif
#if defined(POSTBOX_PEER_GLIB)
                            ,
                            GlibQueue
#endif
#if defined(POSTBOX_PEER_ZMQ)
                            ,
                            ZmqQueue
#endif
#if defined(POSTBOX_PEER_NNG)
                            ,
                            NngQueue
#endif
                            >;

int usage(const char* program) {
  std::fprintf(
      stderr,
      "usage: %s --list | --calibrate | --workload=pool|pingpong|flood|bounded|batch|mpmc|loop "
      "--queue=NAME [--workers=N] [--work-ns=NS] [--window=N] [--seconds=S] "
      "[--handoffs=N] [--rounds-per-ns=R] [--test-lose-one]\n",
      program);
  return 2;
}

}  // namespace
}  // namespace peers

int main(int argc, char** argv) {
  using peers::Options;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const size_t equals = argument.find('=');
    const std::string key = argument.substr(0, equals);
    const char* value = equals == std::string::npos ? "" : argv[i] + equals + 1;
    if (argument == "--list") {
      peers::AllQueues::listAll();
      return 0;
    } else if (argument == "--calibrate") {
      std::printf("%.6g\n", bench::Work().roundsPerNs());
      return 0;
    } else if (key == "--workload") {
      options.workload = value;
    } else if (key == "--queue") {
      options.queue = value;
    } else if (key == "--workers") {
      options.workers = std::max(1, std::atoi(value));
    } else if (key == "--work-ns") {
      options.workNs = std::atof(value);
    } else if (key == "--window") {
      options.window = std::max(1, std::atoi(value));
    } else if (key == "--seconds") {
      options.seconds = std::atof(value);
    } else if (key == "--handoffs") {
      options.handoffs = std::max(1, std::atoi(value));
    } else if (key == "--rounds-per-ns") {
      options.roundsPerNs = std::atof(value);
    } else if (argument == "--test-lose-one") {
      options.loseOne = true;
    } else {
      return peers::usage(argv[0]);
    }
  }
  if (options.workload.empty() || options.queue.empty()) return peers::usage(argv[0]);
  if (options.roundsPerNs <= 0) options.roundsPerNs = bench::Work().roundsPerNs();
  peers::startWatchdog(options);
  if (!peers::AllQueues::runOne(options)) {
    std::fprintf(stderr, "no queue named %s in this build (--list shows them)\n",
                 options.queue.c_str());
    return 3;
  }
  return 0;
}
