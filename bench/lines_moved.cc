// The pool's four calls in one thread, in the order a producer (P) and one worker (W) make them
// when they take turns: W takes a job and posts its result, P takes the result and posts the next
// job. Run under valgrind's lackey, which logs every load and store; bench/lines_moved.py then
// tells, call by call, which cache lines the other thread wrote since this one last had them:
// the lines that move from core to core each time the lock changes holder, counted exactly.
//   bench/lines_moved.py build/default/bench/postbox_lines_moved
// Prints the addresses the analysis needs: the library's base (the script adds the offsets of
// its internal symbols), this thread's stack, whose lines each thread has of its own, and the two
// markers. With the argument "deque" after the rounds, the same calls go to two of the peer
// bench's deques behind mutexes, as a user would write them.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "peers/queues.h"
#include "postbox.h"

namespace {

// Each call is preceded by one call of its thread's marker, whose first instruction marks the log.
[[gnu::noinline]] void producerCall() { asm volatile(""); }
[[gnu::noinline]] void workerCall() { asm volatile(""); }

// The four calls of `rounds` rounds, after the 256 jobs in flight, on either queue.
template <class Post, class TakeJob, class TakeResult>
void runPool(int rounds, Post post, TakeJob takeJob, TakeResult takeResult) {
  uint32_t job = 0;
  for (int i = 0; i < 256; ++i) {
    producerCall();
    post(false, job++);
  }
  for (int round = 0; round < rounds; ++round) {
    workerCall();
    const uint32_t value = takeJob();
    workerCall();
    post(true, value);
    producerCall();
    takeResult();
    producerCall();
    post(false, job++);
  }
  producerCall();  // the end of the last call
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 600;
  const bool onDeques = argc > 2 && std::strcmp(argv[2], "deque") == 0;
  // As in postbox_bench: a process that has started a thread, so that std::mutex takes its lock.
  std::thread([] {}).join();
  Dl_info library;
  if (dladdr(reinterpret_cast<void*>(&msg_clear), &library) == 0) return 1;
  int local = 0;
  std::printf("base %lx stack %lx producer %lx worker %lx\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(library.dli_fbase)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&local)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&producerCall)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&workerCall)));
  std::fflush(stdout);
  if (onDeques) {
    // The peer bench's deque, set up as its pool sets it up.
    static peers::DequeQueue jobs("jobs", {1, 1, 0, false}), results("results", {1, 1, 0, false});
    static peers::DequeQueue::Producer toJobs(jobs), toResults(results);
    static peers::DequeQueue::Consumer fromJobs(jobs), fromResults(results);
    runPool(
        rounds, [](bool result, uint32_t value) { (result ? toResults : toJobs).push(value); },
        [] {
          uint64_t value = 0;
          fromJobs.pop(value);
          return static_cast<uint32_t>(value);
        },
        [] {
          uint64_t value = 0;
          fromResults.pop(value);
        });
    return 0;
  }
  const char* jobTitles[] = {"jobs", "jobs stop"};
  runPool(
      rounds,
      [](bool result, uint32_t value) { msg_post(result ? "results" : "jobs", value, 0, 0); },
      [&jobTitles] {
        uint32_t value = 0;
        msg_waitTakeAny(jobTitles, 2, &value, nullptr, nullptr, MSG_WAIT_FOREVER);
        return value;
      },
      [] {
        uint32_t value = 0;
        msg_waitTakeOldest("results", &value, nullptr, nullptr, MSG_WAIT_FOREVER);
      });
  return 0;
}
