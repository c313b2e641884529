// A worker pool on the queue: four workers sleep in msg_waitTakeOldest on "job", take the jobs in
// the order they were posted and post each result back; once the jobs are posted, the producer
// closes the title, and each worker's wait ends when none is left. Every job is done exactly
// once, no stop message is needed, and nothing else in the process is shut down.
#include <postbox.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kWorkers = 4;
constexpr uint32_t kJobs = 10000;

void work() {
  uint32_t job = 0;
  // False once "job" is closed and drained (or the library was shut down).
  while (msg_waitTakeOldest("job", &job, nullptr, nullptr, MSG_WAIT_FOREVER)) {
    msg_post("result", job, job * job, 0);
  }
}

}  // namespace

int main() {
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(work);
  for (uint32_t job = 0; job < kJobs; ++job) msg_post("job", job, 0, 0);
  msg_closeTitle("job");  // the jobs queued stay, and are all taken first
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
  return wrong == 0 && msg_messagesInQueue() == 0 && msg_isTitleClosed("job") ? 0 : 1;
}
