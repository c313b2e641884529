// A worker pool on the queue: four workers sleep in msg_waitTakeAny on "job" and "stop", take the
// jobs in the order they were posted and post each result back; after the jobs, one "stop" per
// worker ends them. Every job is done exactly once, and nothing else in the process is shut down.
#include <postbox.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 4;
constexpr uint32_t kJobs = 10000;

void work() {
  const char* const titles[] = {"job", "stop"};
  for (;;) {
    uint32_t job = 0;
    const int32_t which = msg_waitTakeAny(titles, 2, &job, nullptr, nullptr, MSG_WAIT_FOREVER);
    if (which != 0) return;  // "stop", or the library was shut down
    msg_post("result", job, job * job, 0);
  }
}

}  // namespace

int main() {
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
  for (uint32_t job = 0; job < kJobs; ++job) msg_post("job", job, 0, 0);
  // The stops come after the jobs, and the workers list "job" first: no job is left behind.
  for (int i = 0; i < kWorkers; ++i) msg_post("stop", 0, 0, 0);
  for (std::thread& worker : workers) worker.join();

  std::vector<int> doneTimes(kJobs, 0);
  uint32_t job = 0, square = 0;
  uint32_t firstDone = kJobs;
  while (msg_takeOldest("result", &job, &square, nullptr)) {
    if (firstDone == kJobs) firstDone = job;
    if (job < kJobs && square == job * job) ++doneTimes[job];
  }
  int wrong = 0;
  for (int times : doneTimes) wrong += times != 1;
  std::printf(
      "%d workers, %u jobs: %u done exactly once, first result was job %u, %d left queued\n",
      kWorkers, kJobs, kJobs - static_cast<uint32_t>(wrong), firstDone, msg_messagesInQueue());
  return wrong == 0 && msg_messagesInQueue() == 0 ? 0 : 1;
}
