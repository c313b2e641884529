// An event loop built on epoll that waits on a watch beside its other descriptors, with no thread
// of its own for the queue: a worker thread posts jobs and then closes their title; the loop wakes
// only when a message is there, takes what is queued, and ends once the title is closed and
// drained (the watch is ready for that too). Linux.
#include <postbox.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

int main() {
  const char* const titles[] = {"loop job"};
  const int32_t watch = msg_watch(titles, 1);
  const int loop = epoll_create1(EPOLL_CLOEXEC);
  if (watch < 0 || loop < 0) return 1;
  epoll_event interest{};
  interest.events = EPOLLIN;  // level-triggered: ready for as long as messages are queued
  interest.data.fd = msg_watchFd(watch);
  if (epoll_ctl(loop, EPOLL_CTL_ADD, interest.data.fd, &interest) != 0) return 1;

  constexpr uint32_t kJobs = 1000;
  std::thread producer([] {
    for (uint32_t job = 0; job < kJobs; ++job) msg_post("loop job", job, 0, 0);
    msg_closeTitle("loop job");
  });
  uint32_t done = 0, wakeUps = 0, expected = 0;
  bool stopped = false, inOrder = true;
  while (!stopped) {
    epoll_event event{};
    if (epoll_wait(loop, &event, 1, 10000) != 1) break;  // ten seconds without a message: give up
    ++wakeUps;
    uint32_t job = 0;
    while (msg_takeOldest("loop job", &job, nullptr, nullptr)) {
      inOrder = inOrder && job == expected++;
      ++done;
    }
    stopped = msg_isTitleClosed("loop job") && msg_countOf("loop job") == 0;
  }
  producer.join();
  std::printf("epoll loop: %u jobs in order in %u wake-ups, stopped %s\n", done, wakeUps,
              stopped ? "yes" : "no");
  msg_unwatch(watch);
  close(loop);
  return stopped && inOrder && done == kJobs ? 0 : 1;
}
