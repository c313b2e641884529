// A demo host: two threads of one process pass messages through postbox.
#include <postbox.h>

#include <cstdio>
#include <thread>

namespace {

void say(const char* line) { std::printf("%s\n", line); }

void roadOfAMessage() {
  say("1. The road of a message");
  const uint32_t id = msg_post("WEATHER", 1, 2, 3);
  std::printf("   posted \"WEATHER\" with 1, 2, 3; its identifier is %u\n", id);
  std::printf("   messages waiting: %d\n", msg_messagesInQueue());
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  if (msg_take("weather", &p1, &p2, &p3)) {
    std::printf("   took \"weather\" (titles ignore case): %u, %u, %u\n", p1, p2, p3);
  }
  std::printf("   delivered now? %s\n", msg_delivered(id) ? "yes" : "no");
}

void textMessages() {
  say("2. Text messages");
  msg_post("greeting", "hello");
  msg_post("greeting", "good morning");
  // The plain text take is given no buffer size, so this must hold the longest text queued here
  // with its NUL: "good morning" needs 13 bytes.
  char text[64];
  while (msg_take("greeting", text))
    std::printf("   took text \"%s\" (highest slot first)\n", text);
}

void fastTakeSweep() {
  say("3. A fast-take sweep drains one title in posting order");
  // Interleaves the titles: on an empty queue the readings land in slots 0, 2 and 4, and the sweep
  // passes over the noise between them.
  for (uint32_t n = 1; n <= 3; ++n) {
    msg_post("reading", n, 0, 0);
    msg_post("noise", n, 0, 0);
  }
  uint32_t value = 0;
  // Runs until a call returns false, which ends the sweep; one left unfinished would stay on
  // "reading" whatever title a later fast take named.
  while (msg_fasttake("reading", &value, nullptr, nullptr))
    std::printf("   swept reading %u\n", value);
  std::printf("   left in the queue: %d \"noise\" messages\n", msg_messagesInQueue());
  msg_clear();
}

void removeDuplicates() {
  say("4. Taking a message and its duplicates at once");
  msg_post("alarm", 5, 1, 0);
  msg_post("alarm", 5, 1, 0);
  msg_post("alarm", 6, 1, 0);
  uint32_t p1 = 0, p2 = 0;
  // Both pointers are given, so both numbers are compared: the second (5, 1) goes with the first,
  // while (6, 1) stays.
  msg_takeRemoveAll("alarm", &p1, &p2);
  std::printf("   took alarm (%u, %u) and its duplicate; %d other alarm is left\n", p1, p2,
              msg_messagesInQueue());
  msg_clear();
}

void deliveryConfirmation() {
  say("5. Delivery confirmation: the poster waits until another thread takes its message");
  std::thread worker([] {
    uint32_t job = 0;
    // An ordinary take returns at once, so the worker spins: it may start before the job is
    // posted.
    while (!msg_take("job", &job, nullptr, nullptr)) {
    }
    std::printf("   worker thread took job %u\n", job);
  });
  const bool delivered = msg_postDelivered("job", 42, 0);
  worker.join();
  std::printf("   poster: %s\n", delivered ? "my message was taken" : "timed out");
}

void blockingAndClearing() {
  say("6. Blocking takes, forcing one, clearing");
  msg_post("task", 1, 0, 0);
  msg_post("task", 2, 0, 0);
  msg_blockTakes();
  std::printf("   while blocked, an ordinary take %s\n",
              msg_take("task", nullptr, nullptr, nullptr) ? "succeeds" : "fails");
  uint32_t forced = 0;
  // Gets task 2, from the higher slot, as the blocked take above removed nothing.
  if (msg_takeForce("task", &forced, nullptr, nullptr)) {
    std::printf("   a forced take still gets task %u\n", forced);
  }
  msg_unblockTakes();
  msg_clear();
  std::printf("   after clearing: %d messages, flag up: %s\n", msg_messagesInQueue(),
              msg_flagUp() ? "yes" : "no");
}

void shutdownForGood() {
  say("7. Shutdown: every take fails from now on, posting goes on");
  msg_shutdown();
  msg_post("late", 1, 0, 0);
  // The arguments may be evaluated in any order; the count is 1 either way, because the failing
  // take removes nothing.
  std::printf("   queued %d message, take %s, flag up: %s\n", msg_messagesInQueue(),
              msg_take("late", nullptr, nullptr, nullptr) ? "succeeds" : "fails",
              msg_flagUp() ? "yes" : "no");
}

}  // namespace

// The shutdown has to come last, since it cannot be undone and would make the takes of any later
// section fail.
int main() {
  roadOfAMessage();
  textMessages();
  fastTakeSweep();
  removeDuplicates();
  deliveryConfirmation();
  blockingAndClearing();
  shutdownForGood();
  return 0;
}
