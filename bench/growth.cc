// W13 (bench/README.md) and the memory that queued messages take and give back, through the
// library as a host uses it:
// - growth: the worst single msg_post while one thread posts 4 million numeric messages, and the
//   worst msg_messagesInQueue on another thread meanwhile, beside the worst push_back of a
//   std::deque of the same records in the same run;
// - memory: the resident set added per queued message (numeric, and 64-byte texts), and what is
//   left of it after the messages are taken and after msg_clear.
// Prints ratios and byte counts; with --json=FILE, also appends each part's figures to FILE as a
// line of JSON (for bench/charts.py). Each part runs in a child process of its own, so that what
// one part's allocations left with the allocator does not count in the next one's resident set.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "json_lines.h"
#include "postbox.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kMessages = 4000000;

struct Record {
  uint32_t id, param1, param2, param3;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using bench::appendJson;
using bench::jsonPath;

// The process's resident set, in bytes (Linux's /proc).
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * 4096;
}

// The worst single call of `post(i)` for i in [0, kMessages), in seconds.
template <class Post>
double worstOf(Post post) {
  double worst = 0;
  for (int32_t i = 0; i < kMessages; ++i) {
    const Clock::time_point before = Clock::now();
    post(i);
    worst = std::max(worst, seconds(Clock::now() - before));
  }
  return worst;
}

void growth() {
  double dequeWorst = 0;
  {
    std::deque<Record> records;
    dequeWorst = worstOf([&](int32_t i) {
      records.push_back(Record{7, static_cast<uint32_t>(i), 2, 3});
    });
  }
  std::atomic<bool> posting{true};
  double countWorst = 0;
  std::thread counter([&] {
    while (posting.load(std::memory_order_relaxed)) {
      const Clock::time_point before = Clock::now();
      msg_messagesInQueue();
      countWorst = std::max(countWorst, seconds(Clock::now() - before));
    }
  });
  const double postWorst =
      worstOf([](int32_t i) { msg_post("growth", static_cast<uint32_t>(i), 2, 3); });
  posting = false;
  counter.join();
  msg_clear();
  std::printf("W13 growth, %d numeric posts from one thread:\n", kMessages);
  std::printf("  worst msg_post / worst deque push_back: %.1f (%.3f / %.3f ms)\n",
              postWorst / dequeWorst, postWorst * 1e3, dequeWorst * 1e3);
  std::printf(
      "  worst msg_messagesInQueue on another thread / worst deque push_back: %.1f "
      "(%.2f ms)\n",
      countWorst / dequeWorst, countWorst * 1e3);
  appendJson("{\"part\": \"growth\", \"posts\": " + std::to_string(kMessages) +
             ", \"worst_post_s\": " + std::to_string(postWorst) +
             ", \"worst_count_s\": " + std::to_string(countWorst) +
             ", \"worst_deque_push_s\": " + std::to_string(dequeWorst) + "}");
}

// Posts kMessages with `post`, then reports the resident set they added, what is left after
// taking them all with `take`, and after posting them again and msg_clear.
template <class Post, class Take>
void memory(const char* what, Post post, Take take) {
  const double start = residentBytes();
  for (int32_t i = 0; i < kMessages; ++i) post(i);
  const double added = residentBytes() - start;
  for (int32_t i = 0; i < kMessages; ++i) take();
  const double afterTakes = residentBytes() - start;
  for (int32_t i = 0; i < kMessages; ++i) post(i);
  msg_clear();
  const double afterClear = residentBytes() - start;
  std::printf("%s, %d queued:\n", what, kMessages);
  std::printf("  resident set added per message: %.1f bytes\n", added / kMessages);
  std::printf("  left after taking them all: %.1f %% of what they added\n",
              100 * afterTakes / added);
  std::printf("  left after posting them again and msg_clear: %.1f %% of what they added\n",
              100 * afterClear / added);
  appendJson("{\"part\": \"memory\", \"what\": \"" + std::string(what) +
             "\", \"bytes_per_message\": " + std::to_string(added / kMessages) +
             ", \"left_after_takes\": " + std::to_string(afterTakes / added) +
             ", \"left_after_clear\": " + std::to_string(afterClear / added) + "}");
}

// Runs `part` in a child process and waits for it.
template <class Part>
void inChild(Part part) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    part();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string jsonFlag = "--json=";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(jsonFlag, 0) == 0) jsonPath = argv[i] + jsonFlag.size();
  }
  inChild(growth);
  inChild([] {
    memory(
        "numeric messages (parameters 0)", [](int32_t) { msg_post("memory", 0, 0, 0); },
        [] { msg_take("memory", nullptr, nullptr, nullptr); });
  });
  inChild([] {
    memory(
        "numeric messages (parameters not 0)",
        [](int32_t i) { msg_post("memory", static_cast<uint32_t>(i), 2, 3); },
        [] { msg_take("memory", nullptr, nullptr, nullptr); });
  });
  inChild([] {
    const std::string text(63, 't');  // 64 bytes with the NUL
    memory(
        "64-byte text messages", [&](int32_t) { msg_postText("memory", text.c_str()); },
        [] {
          char buffer[64];
          msg_takeTextBounded("memory", buffer, sizeof buffer, nullptr);
        });
  });
  return 0;
}
