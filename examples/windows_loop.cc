// A Windows program whose thread runs a message loop and waits, in MsgWaitForMultipleObjects, on
// a watch's event as well as on its window messages: a worker thread posts jobs to the queue and
// window messages to the loop, then closes the jobs' title; the loop handles both and ends once
// the title is closed and drained (the watch's event is set for that too).
#include <postbox.h>
#include <windows.h>

#include <cstdio>
#include <thread>

int main() {
  const char* const titles[] = {"loop job"};
  const int32_t watch = msg_watch(titles, 1);
  HANDLE ready = msg_watchHandle(watch);
  if (watch < 0 || ready == nullptr) return 1;
  MSG message;
  PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's message queue
  const DWORD loopThread = GetCurrentThreadId();

  constexpr uint32_t kJobs = 1000;
  std::thread producer([loopThread] {
    for (uint32_t job = 0; job < kJobs; ++job) {
      msg_post("loop job", job, 0, 0);
      if (job % 100 == 0) PostThreadMessageA(loopThread, WM_USER, job, 0);
    }
    msg_closeTitle("loop job");
  });
  uint32_t done = 0, windowMessages = 0, expected = 0;
  bool stopped = false, inOrder = true;
  while (!stopped) {
    const DWORD woken = MsgWaitForMultipleObjects(1, &ready, FALSE, 10000, QS_ALLINPUT);
    if (woken == WAIT_OBJECT_0) {
      uint32_t job = 0;
      while (msg_takeOldest("loop job", &job, nullptr, nullptr)) {
        inOrder = inOrder && job == expected++;
        ++done;
      }
      stopped = msg_isTitleClosed("loop job") && msg_countOf("loop job") == 0;
    } else if (woken == WAIT_OBJECT_0 + 1) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_USER) ++windowMessages;
        DispatchMessageA(&message);
      }
    } else {
      break;  // ten seconds with nothing: give up
    }
  }
  producer.join();
  std::printf("message loop: %u jobs in order, %u window messages, stopped %s\n", done,
              windowMessages, stopped ? "yes" : "no");
  msg_unwatch(watch);
  return stopped && inOrder && done == kJobs ? 0 : 1;
}
