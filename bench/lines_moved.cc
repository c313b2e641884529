// The pool's four calls in one thread, in the order a producer (P) and one worker (W) make them
// when they take turns: W takes a job and posts its result, P takes the result and posts the next
// job. Run under valgrind's lackey, which logs every load and store; bench/lines_moved.py then
// tells, call by call, which cache lines the other thread wrote since this one last had them:
// the lines that move from core to core each time the lock changes holder, counted exactly.
//   bench/lines_moved.py build/default/bench/postbox_lines_moved
// Prints the addresses the analysis needs: the library's base (the script adds the offsets of
// its internal symbols), this thread's stack, whose lines each thread has of its own, and the two
// markers.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "postbox.h"

namespace {

// Each call is preceded by one call of its thread's marker, whose first instruction marks the log.
[[gnu::noinline]] void producerCall() { asm volatile(""); }
[[gnu::noinline]] void workerCall() { asm volatile(""); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 600;
  Dl_info library;
  if (dladdr(reinterpret_cast<void*>(&msg_clear), &library) == 0) return 1;
  int local = 0;
  std::printf("base %lx stack %lx producer %lx worker %lx\n",
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(library.dli_fbase)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&local)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&producerCall)),
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&workerCall)));
  std::fflush(stdout);
  const char* jobTitles[] = {"jobs", "jobs stop"};
  uint32_t job = 0, value = 0;
  for (int i = 0; i < 256; ++i) {  // the jobs in flight
    producerCall();
    msg_post("jobs", job++, 0, 0);
  }
  for (int round = 0; round < rounds; ++round) {
    workerCall();
    msg_waitTakeAny(jobTitles, 2, &value, nullptr, nullptr, MSG_WAIT_FOREVER);
    workerCall();
    msg_post("results", value, 0, 0);
    producerCall();
    msg_waitTakeOldest("results", &value, nullptr, nullptr, MSG_WAIT_FOREVER);
    producerCall();
    msg_post("jobs", job++, 0, 0);
  }
  producerCall();  // the end of the last call
  return 0;
}
