// A C++ module for the Python tests: loaded into the Python process, it answers every "ping"
// message with a "pong" carrying twice its number, through the same queue.
#include <postbox.h>

#include <thread>

namespace {
std::thread theEchoThread;
}

extern "C" __attribute__((visibility("default"))) void echo_start(int count) {
  theEchoThread = std::thread([count] {
    for (int answered = 0; answered < count;) {
      uint32_t value = 0;
      if (msg_waitTake("ping", &value, nullptr, nullptr, 10000)) {
        msg_post("pong", 2 * value, 0, 0);
        ++answered;
      } else {
        return;  // nobody pinged for ten seconds: give up rather than hang the test
      }
    }
  });
}

extern "C" __attribute__((visibility("default"))) void echo_join() {
  if (theEchoThread.joinable()) theEchoThread.join();
}
