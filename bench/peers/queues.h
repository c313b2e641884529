// The queues the peer benchmark compares, each behind the same small interface and each set up as
// its own documentation recommends:
//
//   Q(name, shape)         a queue for `shape.producers` producing and `shape.consumers`
//                          consuming threads, bounded at `shape.bound` messages (0: unbounded)
//   Q::Producer p(q)       made on the thread that pushes: p.push(value) waits for room when
//   bounded Q::Consumer c(q)       made on the thread that pops: c.pop(value) waits for a message
//   and is
//                          false once the queue was stopped; c.tryPop(value) does not wait
//   q.stop()               called once nothing is left for the consumers: each c.pop() then ends
//   Q::Receiver r(q)       (kLoop queues, made on the loop's thread) r.fd() is a descriptor for
//                          epoll, r.tryPop(value) takes without waiting; the producer wakes it
//
// Values are below 2^63; a stop is carried as kStopValue, or as the queue's own means. Each queue's
// setup() says how it is set up; peers.cc prints it with every result.
#ifndef POSTBOX_BENCH_PEERS_QUEUES_H_
#define POSTBOX_BENCH_PEERS_QUEUES_H_

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "postbox.h"

#if defined(POSTBOX_PEER_MOODYCAMEL)
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>
#endif
#if defined(POSTBOX_PEER_TBB)
#include <tbb/concurrent_queue.h>
#endif
#if defined(POSTBOX_PEER_GLIB)
#include <glib.h>
#endif
#if defined(POSTBOX_PEER_ZMQ)
#include <zmq.h>
#endif
#if defined(POSTBOX_PEER_NNG)
#include <nng/nng.h>
#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pipeline0/push.h>
#endif

namespace peers {

inline constexpr uint64_t kStopValue = ~uint64_t{0};

struct Shape {
  int producers = 1;
  int consumers = 1;
  size_t bound = 0;   // 0: unbounded
  bool loop = false;  // a Receiver will wait on the queue's descriptor
};

// A set-up call that failed: the run cannot go on, and says so.
[[noreturn]] inline void fail(const char* queue, const char* what, int code) {
  std::fprintf(stderr, "%s: %s failed (%d)\n", queue, what, code);
  std::fflush(stderr);
  std::_Exit(1);  // at once: other threads may still be waiting on the queue
}

// ---- postbox ----

class PostboxQueue {
 public:
  static constexpr const char* kName = "postbox";
  static constexpr bool kBounded = true, kLoop = true, kBatch = true;
  static const char* setup() {
    return "the C API: msg_post, or msg_waitPost on a title bounded by "
           "msg_setLimit(MSG_FULL_REFUSE); "
           "one consumer takes with msg_waitTakeOldest, several with msg_waitTakeAny({title, stop "
           "title}); a loop waits on msg_watch's descriptor and takes with msg_takeOldest";
  }

  PostboxQueue(const std::string& name, Shape shape)
      : title_(name), stopTitle_(name + " stop"), shape_(shape) {
    if (shape.bound != 0 &&
        !msg_setLimit(title_.c_str(), static_cast<int32_t>(shape.bound), MSG_FULL_REFUSE)) {
      fail(kName, "msg_setLimit", 0);
    }
  }

  class Producer {
   public:
    explicit Producer(PostboxQueue& queue) : queue_(queue) {}
    void push(uint64_t value) { queue_.post(value); }

   private:
    PostboxQueue& queue_;
  };

  class Consumer {
   public:
    explicit Consumer(PostboxQueue& queue) : queue_(queue) {}
    bool pop(uint64_t& value) {
      uint32_t low = 0, high = 0;
      if (queue_.shape_.consumers == 1) {
        msg_waitTakeOldest(queue_.title_.c_str(), &low, &high, nullptr, MSG_WAIT_FOREVER);
        value = join(low, high);
        return value != kStopValue;
      }
      const char* const titles[] = {queue_.title_.c_str(), queue_.stopTitle_.c_str()};
      if (msg_waitTakeAny(titles, 2, &low, &high, nullptr, MSG_WAIT_FOREVER) != 0) return false;
      value = join(low, high);
      return true;
    }
    bool tryPop(uint64_t& value) { return queue_.takeOldest(value); }
    // One consumer: msg_waitTakeBatch, up to `max` at once; 0 once the stop has come.
    size_t popBatch(uint64_t* values, size_t max) {
      if (stopped_) return 0;
      msg_numbers numbers[kMostInABatch];
      const int32_t taken =
          msg_waitTakeBatch(queue_.title_.c_str(), numbers,
                            static_cast<int32_t>(std::min(max, kMostInABatch)), MSG_WAIT_FOREVER);
      size_t count = 0;
      for (int32_t i = 0; i < taken; ++i) {
        const uint64_t value = join(numbers[i].param1, numbers[i].param2);
        if (value == kStopValue) {
          stopped_ = true;
          break;
        }
        values[count++] = value;
      }
      return count;
    }

   private:
    static constexpr size_t kMostInABatch = 256;
    PostboxQueue& queue_;
    bool stopped_ = false;
  };

  class Receiver {
   public:
    explicit Receiver(PostboxQueue& queue) : queue_(queue) {
      const char* const titles[] = {queue.title_.c_str()};
      watch_ = msg_watch(titles, 1);
      if (watch_ < 0) fail(kName, "msg_watch", watch_);
    }
    ~Receiver() { msg_unwatch(watch_); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    int fd() const { return msg_watchFd(watch_); }
    bool tryPop(uint64_t& value) { return queue_.takeOldest(value); }

   private:
    PostboxQueue& queue_;
    int32_t watch_;
  };

  // One consumer has no stop title: the stop is a value, queued after everything else.
  void stop() {
    for (int c = 0; c < shape_.consumers; ++c) {
      if (shape_.consumers == 1) {
        post(kStopValue);
      } else {
        msg_post(stopTitle_.c_str(), 0, 0, 0);
      }
    }
  }

 private:
  static uint64_t join(uint32_t low, uint32_t high) { return uint64_t{high} << 32 | low; }
  void post(uint64_t value) {
    const auto low = static_cast<uint32_t>(value), high = static_cast<uint32_t>(value >> 32);
    if (shape_.bound != 0) {
      msg_waitPost(title_.c_str(), low, high, 0, MSG_WAIT_FOREVER);
    } else {
      msg_post(title_.c_str(), low, high, 0);
    }
  }
  bool takeOldest(uint64_t& value) {
    uint32_t low = 0, high = 0;
    if (!msg_takeOldest(title_.c_str(), &low, &high, nullptr)) return false;
    value = join(low, high);
    return true;
  }

  const std::string title_, stopTitle_;
  const Shape shape_;
};

// ---- what a user writes instead: std::deque, std::mutex, std::condition_variable ----

// With oneLock, every queue of the process shares one mutex, as every title of postbox shares
// its lock: the pool's jobs and results then wait for each other's calls, as they do on postbox.
template <bool oneLock>
class BasicDequeQueue {
 public:
  static constexpr const char* kName = oneLock ? "deque-one-lock" : "deque";
  static constexpr bool kBounded = !oneLock, kLoop = !oneLock, kBatch = !oneLock;
  static const char* setup() {
    return oneLock ? "the deque, but every queue of the process behind one std::mutex"
                   : "std::deque behind a std::mutex, a condition variable for 'not empty' "
                     "(notify_one after unlocking) and one for 'not full' when bounded; a loop "
                     "waits on an eventfd that every push writes";
  }

  BasicDequeQueue(const std::string&, Shape shape) : shape_(shape) {
    if (shape.loop) {
      eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (eventFd_ < 0) fail(kName, "eventfd", eventFd_);
    }
  }
  ~BasicDequeQueue() {
    if (eventFd_ >= 0) close(eventFd_);
  }
  BasicDequeQueue(const BasicDequeQueue&) = delete;
  BasicDequeQueue& operator=(const BasicDequeQueue&) = delete;

  class Producer {
   public:
    explicit Producer(BasicDequeQueue& queue) : queue_(queue) {}
    void push(uint64_t value) { queue_.push(value); }

   private:
    BasicDequeQueue& queue_;
  };

  class Consumer {
   public:
    explicit Consumer(BasicDequeQueue& queue) : queue_(queue) {}
    bool pop(uint64_t& value) {
      {
        std::unique_lock<std::mutex> guard(queue_.mutex_);
        queue_.notEmpty_.wait(guard, [this] { return !queue_.values_.empty(); });
        value = queue_.values_.front();
        queue_.values_.pop_front();
      }
      if (queue_.shape_.bound != 0) queue_.notFull_.notify_one();
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) { return queue_.tryPop(value); }
    // Waits for one, then moves up to `max` under the one lock; 0 once the stop has come.
    size_t popBatch(uint64_t* values, size_t max) {
      size_t count = 0;
      {
        std::unique_lock<std::mutex> guard(queue_.mutex_);
        if (stopped_) return 0;
        queue_.notEmpty_.wait(guard, [this] { return !queue_.values_.empty(); });
        while (count < max && !queue_.values_.empty()) {
          const uint64_t value = queue_.values_.front();
          queue_.values_.pop_front();
          if (value == kStopValue) {
            stopped_ = true;
            break;
          }
          values[count++] = value;
        }
      }
      if (queue_.shape_.bound != 0) queue_.notFull_.notify_all();
      return count;
    }

   private:
    BasicDequeQueue& queue_;
    bool stopped_ = false;
  };

  class Receiver {
   public:
    explicit Receiver(BasicDequeQueue& queue) : queue_(queue) {}
    int fd() const { return queue_.eventFd_; }
    // Resets the eventfd first: a push after that sets it again, so no wake-up is lost.
    bool tryPop(uint64_t& value) {
      uint64_t count = 0;
      if (read(queue_.eventFd_, &count, sizeof count) < 0) count = 0;
      return queue_.tryPop(value);
    }

   private:
    BasicDequeQueue& queue_;
  };

  void stop() {
    for (int c = 0; c < shape_.consumers; ++c) push(kStopValue);
  }

 private:
  void push(uint64_t value) {
    {
      std::unique_lock<std::mutex> guard(mutex_);
      if (shape_.bound != 0) {
        notFull_.wait(guard, [this] { return values_.size() < shape_.bound; });
      }
      values_.push_back(value);
    }
    notEmpty_.notify_one();
    if (eventFd_ >= 0) {
      const uint64_t one = 1;
      if (write(eventFd_, &one, sizeof one) < 0) fail(kName, "eventfd write", -1);
    }
  }
  bool tryPop(uint64_t& value) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (values_.empty()) return false;
      value = values_.front();
      values_.pop_front();
    }
    if (shape_.bound != 0) notFull_.notify_one();
    return true;
  }

  static std::mutex& theOneLock() {
    static std::mutex mutex;
    return mutex;
  }

  const Shape shape_;
  int eventFd_ = -1;
  std::mutex ownMutex_;
  std::mutex& mutex_ = oneLock ? theOneLock() : ownMutex_;
  std::condition_variable notEmpty_, notFull_;
  std::deque<uint64_t> values_;
};

using DequeQueue = BasicDequeQueue<false>;
using OneLockDequeQueue = BasicDequeQueue<true>;

// ---- moodycamel::BlockingConcurrentQueue ----

#if defined(POSTBOX_PEER_MOODYCAMEL)
// With kTokens, each thread pushes through a ProducerToken and pops through a ConsumerToken, the
// fast path its README recommends; without, the implicit per-thread producers.
template <bool kTokens>
class MoodycamelQueue {
 public:
  static constexpr const char* kName = kTokens ? "moodycamel" : "moodycamel-notokens";
  static constexpr bool kBounded = true, kLoop = false, kBatch = true;
  static const char* setup() {
    return kTokens
               ? "BlockingConcurrentQueue<uint64_t>, a ProducerToken per producing thread and "
                 "a ConsumerToken per consuming thread, wait_dequeue(token, value); bounded: "
                 "a LightweightSemaphore of free places beside it (the queue has no blocking "
                 "push)"
               : "BlockingConcurrentQueue<uint64_t> without tokens: enqueue(value), "
                 "wait_dequeue(value); bounded: a LightweightSemaphore of free places beside it";
  }

  MoodycamelQueue(const std::string&, Shape shape)
      : shape_(shape), room_(static_cast<ssize_t>(shape.bound)) {}

  class Producer {
   public:
    explicit Producer(MoodycamelQueue& queue) : queue_(queue) {
      if constexpr (kTokens) token_.emplace(queue.queue_);
    }
    void push(uint64_t value) {
      if (queue_.shape_.bound != 0) queue_.room_.wait();
      if constexpr (kTokens) {
        queue_.queue_.enqueue(*token_, value);
      } else {
        queue_.queue_.enqueue(value);
      }
    }

   private:
    MoodycamelQueue& queue_;
    std::optional<moodycamel::ProducerToken> token_;
  };

  class Consumer {
   public:
    explicit Consumer(MoodycamelQueue& queue) : queue_(queue) {
      if constexpr (kTokens) token_.emplace(queue.queue_);
    }
    bool pop(uint64_t& value) {
      if constexpr (kTokens) {
        queue_.queue_.wait_dequeue(*token_, value);
      } else {
        queue_.queue_.wait_dequeue(value);
      }
      if (queue_.shape_.bound != 0) queue_.room_.signal();
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) {
      bool taken = false;
      if constexpr (kTokens) {
        taken = queue_.queue_.try_dequeue(*token_, value);
      } else {
        taken = queue_.queue_.try_dequeue(value);
      }
      if (taken && queue_.shape_.bound != 0) queue_.room_.signal();
      return taken;
    }
    // wait_dequeue_bulk: waits for one, then takes up to `max`; 0 once the stop has come.
    size_t popBatch(uint64_t* values, size_t max) {
      if (stopped_) return 0;
      size_t taken = 0;
      if constexpr (kTokens) {
        taken = queue_.queue_.wait_dequeue_bulk(*token_, values, max);
      } else {
        taken = queue_.queue_.wait_dequeue_bulk(values, max);
      }
      if (queue_.shape_.bound != 0) queue_.room_.signal(static_cast<ssize_t>(taken));
      // The stop comes from a token of its own, so values may follow it: they stay in the batch.
      size_t kept = 0;
      for (size_t i = 0; i < taken; ++i) {
        if (values[i] == kStopValue) {
          stopped_ = true;
        } else {
          values[kept++] = values[i];
        }
      }
      return kept == 0 && !stopped_ ? popBatch(values, max) : kept;
    }

   private:
    MoodycamelQueue& queue_;
    bool stopped_ = false;
    std::optional<moodycamel::ConsumerToken> token_;
  };

  void stop() {
    Producer producer(*this);
    for (int c = 0; c < shape_.consumers; ++c) producer.push(kStopValue);
  }

 private:
  const Shape shape_;
  moodycamel::BlockingConcurrentQueue<uint64_t> queue_;
  moodycamel::LightweightSemaphore room_;
};
#endif

// ---- tbb::concurrent_bounded_queue ----

#if defined(POSTBOX_PEER_TBB)
class TbbQueue {
 public:
  static constexpr const char* kName = "tbb";
  static constexpr bool kBounded = true, kLoop = false, kBatch = false;
  static const char* setup() {
    return "tbb::concurrent_bounded_queue<uint64_t>: push, pop (which waits), try_pop; bounded "
           "with set_capacity";
  }

  TbbQueue(const std::string&, Shape shape) : shape_(shape) {
    if (shape.bound != 0) queue_.set_capacity(static_cast<std::ptrdiff_t>(shape.bound));
  }

  class Producer {
   public:
    explicit Producer(TbbQueue& queue) : queue_(queue) {}
    void push(uint64_t value) { queue_.queue_.push(value); }

   private:
    TbbQueue& queue_;
  };

  class Consumer {
   public:
    explicit Consumer(TbbQueue& queue) : queue_(queue) {}
    bool pop(uint64_t& value) {
      queue_.queue_.pop(value);
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) { return queue_.queue_.try_pop(value); }

   private:
    TbbQueue& queue_;
  };

  void stop() {
    for (int c = 0; c < shape_.consumers; ++c) queue_.push(kStopValue);
  }

 private:
  const Shape shape_;
  tbb::concurrent_bounded_queue<uint64_t> queue_;
};
#endif

// ---- GLib's GAsyncQueue ----

#if defined(POSTBOX_PEER_GLIB)
class GlibQueue {
 public:
  static constexpr const char* kName = "glib";
  static constexpr bool kBounded = false, kLoop = false, kBatch = false;
  static const char* setup() {
    return "GAsyncQueue: g_async_queue_push, g_async_queue_pop, g_async_queue_try_pop; a value is "
           "carried in the pointer itself (GSIZE_TO_POINTER, never NULL); it has no bound";
  }

  GlibQueue(const std::string&, Shape shape) : shape_(shape), queue_(g_async_queue_new()) {}
  ~GlibQueue() { g_async_queue_unref(queue_); }
  GlibQueue(const GlibQueue&) = delete;
  GlibQueue& operator=(const GlibQueue&) = delete;

  class Producer {
   public:
    explicit Producer(GlibQueue& queue) : queue_(queue) {}
    void push(uint64_t value) { g_async_queue_push(queue_.queue_, toPointer(value)); }

   private:
    GlibQueue& queue_;
  };

  class Consumer {
   public:
    explicit Consumer(GlibQueue& queue) : queue_(queue) {}
    bool pop(uint64_t& value) {
      value = fromPointer(g_async_queue_pop(queue_.queue_));
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) {
      gpointer item = g_async_queue_try_pop(queue_.queue_);
      if (item == nullptr) return false;
      value = fromPointer(item);
      return true;
    }

   private:
    GlibQueue& queue_;
  };

  void stop() {
    for (int c = 0; c < shape_.consumers; ++c) g_async_queue_push(queue_, toPointer(kStopValue));
  }

 private:
  // The stop travels as 1, every value v as v + 2: no pointer is NULL.
  static gpointer toPointer(uint64_t value) {
    return GSIZE_TO_POINTER(value == kStopValue ? gsize{1} : static_cast<gsize>(value + 2));
  }
  static uint64_t fromPointer(gpointer item) {
    const gsize raw = GPOINTER_TO_SIZE(item);
    return raw == 1 ? kStopValue : raw - 2;
  }

  const Shape shape_;
  GAsyncQueue* const queue_;
};
#endif

// ---- ZeroMQ, inproc PUSH/PULL ----

#if defined(POSTBOX_PEER_ZMQ)
// ZeroMQ sockets belong to one thread each: every consumer binds a PULL socket of its own
// ("inproc://NAME-J") and every producer's PUSH socket connects to all of them, so a PUSH
// round-robins its messages over the consumers, as ZeroMQ's guide distributes work.
class ZmqQueue {
 public:
  static constexpr const char* kName = "zmq";
  static constexpr bool kBounded = true, kLoop = true, kBatch = false;
  static const char* setup() {
    return "ZeroMQ inproc, one context: a PULL socket bound per consumer, a PUSH socket per "
           "producer connected to every consumer (round-robin); zmq_send/zmq_recv of 8 bytes; "
           "unbounded: SNDHWM and RCVHWM 0; bounded: SNDHWM + RCVHWM = the bound; a loop polls "
           "ZMQ_FD and reads ZMQ_EVENTS after each wake (edge-style)";
  }

  ZmqQueue(const std::string& name, Shape shape) : name_(name), shape_(shape) {
    context_ = zmq_ctx_new();
    if (context_ == nullptr) fail(kName, "zmq_ctx_new", zmq_errno());
  }
  ~ZmqQueue() {
    if (stopper_ != nullptr) zmq_close(stopper_);
    zmq_ctx_term(context_);
  }
  ZmqQueue(const ZmqQueue&) = delete;
  ZmqQueue& operator=(const ZmqQueue&) = delete;

  class Producer {
   public:
    explicit Producer(ZmqQueue& queue) : socket_(queue.pushSocket()) {}
    ~Producer() { zmq_close(socket_); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;
    void push(uint64_t value) {
      if (zmq_send(socket_, &value, sizeof value, 0) != sizeof value) {
        fail(kName, "zmq_send", zmq_errno());
      }
    }

   private:
    void* const socket_;
  };

  class Consumer {
   public:
    explicit Consumer(ZmqQueue& queue) : socket_(queue.pullSocket()) {}
    ~Consumer() { zmq_close(socket_); }
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    bool pop(uint64_t& value) {
      if (zmq_recv(socket_, &value, sizeof value, 0) != sizeof value) {
        fail(kName, "zmq_recv", zmq_errno());
      }
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) {
      return zmq_recv(socket_, &value, sizeof value, ZMQ_DONTWAIT) == sizeof value;
    }
    // ZMQ_FD signals a change, not readiness: ZMQ_EVENTS says whether a message waits.
    bool readable() {
      int events = 0;
      size_t size = sizeof events;
      zmq_getsockopt(socket_, ZMQ_EVENTS, &events, &size);
      return (events & ZMQ_POLLIN) != 0;
    }
    int fd() {
      int fd = -1;
      size_t size = sizeof fd;
      if (zmq_getsockopt(socket_, ZMQ_FD, &fd, &size) != 0) fail(kName, "ZMQ_FD", zmq_errno());
      return fd;
    }

   private:
    void* const socket_;
  };

  class Receiver {
   public:
    explicit Receiver(ZmqQueue& queue) : consumer_(queue) {}
    int fd() { return consumer_.fd(); }
    bool tryPop(uint64_t& value) { return consumer_.readable() && consumer_.tryPop(value); }

   private:
    Consumer consumer_;
  };

  // From the calling thread, through a PUSH socket of its own connected to every consumer: the
  // round-robin gives each consumer one stop.
  void stop() {
    if (stopper_ == nullptr) stopper_ = pushSocket();
    for (int c = 0; c < shape_.consumers; ++c) {
      const uint64_t value = kStopValue;
      if (zmq_send(stopper_, &value, sizeof value, 0) != sizeof value) {
        fail(kName, "zmq_send", zmq_errno());
      }
    }
  }

 private:
  std::string endpoint(int consumer) const {
    return "inproc://" + name_ + "-" + std::to_string(consumer);
  }
  int highWaterMark() const { return static_cast<int>(shape_.bound / 2); }
  void* socket(int type) {
    void* socket = zmq_socket(context_, type);
    if (socket == nullptr) fail(kName, "zmq_socket", zmq_errno());
    const int mark = highWaterMark();
    zmq_setsockopt(socket, type == ZMQ_PUSH ? ZMQ_SNDHWM : ZMQ_RCVHWM, &mark, sizeof mark);
    return socket;
  }
  void* pushSocket() {
    void* push = socket(ZMQ_PUSH);
    for (int c = 0; c < shape_.consumers; ++c) {
      if (zmq_connect(push, endpoint(c).c_str()) != 0) fail(kName, "zmq_connect", zmq_errno());
    }
    return push;
  }
  void* pullSocket() {
    void* pull = socket(ZMQ_PULL);
    const int consumer = nextConsumer_.fetch_add(1);
    if (zmq_bind(pull, endpoint(consumer).c_str()) != 0) fail(kName, "zmq_bind", zmq_errno());
    return pull;
  }

  const std::string name_;
  const Shape shape_;
  void* context_ = nullptr;
  void* stopper_ = nullptr;
  std::atomic<int> nextConsumer_{0};
};
#endif

// ---- nng, inproc push0/pull0 ----

#if defined(POSTBOX_PEER_NNG)
// nng's sockets are safe to share between threads: one push socket for every producer, one pull
// socket for every consumer.
class NngQueue {
 public:
  static constexpr const char* kName = "nng";
  static constexpr bool kBounded = true, kLoop = true, kBatch = false;
  static const char* setup() {
    return "nng inproc: one pull0 socket listening, one push0 socket dialled, each shared by its "
           "threads; nng_send/nng_recv of 8 bytes; its buffers hold at most 8192 messages, so "
           "'unbounded' is 8192 each side; bounded: NNG_OPT_SENDBUF = the bound; a loop polls "
           "NNG_OPT_RECVFD";
  }

  NngQueue(const std::string& name, Shape shape) : shape_(shape) {
    const std::string url = "inproc://" + name;
    check("nng_pull0_open", nng_pull0_open(&pull_));
    check("nng_push0_open", nng_push0_open(&push_));
    const int buffer = shape.bound != 0 ? static_cast<int>(shape.bound) : kMostBuffered;
    check("NNG_OPT_SENDBUF", nng_socket_set_int(push_, NNG_OPT_SENDBUF, buffer));
    if (shape.bound == 0) {
      check("NNG_OPT_RECVBUF", nng_socket_set_int(pull_, NNG_OPT_RECVBUF, kMostBuffered));
    }
    check("nng_listen", nng_listen(pull_, url.c_str(), nullptr, 0));
    check("nng_dial", nng_dial(push_, url.c_str(), nullptr, 0));
  }
  ~NngQueue() {
    nng_close(push_);
    nng_close(pull_);
  }
  NngQueue(const NngQueue&) = delete;
  NngQueue& operator=(const NngQueue&) = delete;

  class Producer {
   public:
    explicit Producer(NngQueue& queue) : queue_(queue) {}
    void push(uint64_t value) { queue_.send(value); }

   private:
    NngQueue& queue_;
  };

  class Consumer {
   public:
    explicit Consumer(NngQueue& queue) : queue_(queue) {}
    bool pop(uint64_t& value) {
      check("nng_recv", queue_.receive(value, 0));
      return value != kStopValue;
    }
    bool tryPop(uint64_t& value) { return queue_.receive(value, NNG_FLAG_NONBLOCK) == 0; }

   private:
    NngQueue& queue_;
  };

  class Receiver {
   public:
    explicit Receiver(NngQueue& queue) : queue_(queue) {}
    int fd() {
      int fd = -1;
      check("NNG_OPT_RECVFD", nng_socket_get_int(queue_.pull_, NNG_OPT_RECVFD, &fd));
      return fd;
    }
    bool tryPop(uint64_t& value) { return queue_.receive(value, NNG_FLAG_NONBLOCK) == 0; }

   private:
    NngQueue& queue_;
  };

  void stop() {
    for (int c = 0; c < shape_.consumers; ++c) send(kStopValue);
  }

 private:
  static constexpr int kMostBuffered = 8192;
  static void check(const char* what, int code) {
    if (code != 0) fail(kName, what, code);
  }
  void send(uint64_t value) { check("nng_send", nng_send(push_, &value, sizeof value, 0)); }
  int receive(uint64_t& value, int flags) {
    size_t size = sizeof value;
    const int code = nng_recv(pull_, &value, &size, flags);
    return code == 0 && size != sizeof value ? NNG_EINVAL : code;
  }

  const Shape shape_;
  nng_socket push_ = NNG_SOCKET_INITIALIZER, pull_ = NNG_SOCKET_INITIALIZER;
};
#endif

}  // namespace peers

#endif  // POSTBOX_BENCH_PEERS_QUEUES_H_
