// Linux: load hooks from the toolchain's constructor and destructor sections, fork hooks through
// pthread_atfork; the timeout report on standard error and, when there is one, the controlling
// terminal; pages from anonymous mappings; sleeping on a word through the futex; eventfds for
// event loops. The futex and eventfd make it Linux's, not every POSIX system's.
#if !defined(_WIN32)

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace {

[[gnu::constructor]] void postboxLoad() {
  postbox::internal::onLoad();
  // The C library drops these handlers when the library is unloaded.
  pthread_atfork(postbox::internal::beforeFork, postbox::internal::afterForkInParent,
                 postbox::internal::afterForkInChild);
}
[[gnu::destructor]] void postboxUnload() { postbox::internal::onUnload(); }

// The OK button: waits until the user presses Enter on the terminal, or the terminal closes.
void waitForEnter(int terminal) {
  static constexpr char kPrompt[] = "Press Enter to continue.\n";
  if (write(terminal, kPrompt, sizeof kPrompt - 1) < 0) return;
  char c = 0;
  while (read(terminal, &c, 1) == 1 && c != '\n') {
  }
}

}  // namespace

namespace postbox::internal::platform {

// At exit the other threads still run: a thread asleep in a wait is woken as by dlclose.
bool processEnding() noexcept { return false; }

void reportTimeout(const char* text, const char* caption) noexcept {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return;  // no controlling terminal: nobody to press OK
  waitForEnter(terminal);
  close(terminal);
}

void* allocatePages(size_t bytes) noexcept {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
}

void freePages(void* memory, size_t bytes) noexcept { munmap(memory, bytes); }

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected,
                std::chrono::nanoseconds timeout) noexcept {
  timespec relative{};
  timespec* limit = nullptr;
  if (timeout != std::chrono::nanoseconds::max()) {
    const int64_t ns = std::max<int64_t>(timeout.count(), 0);
    relative.tv_sec = static_cast<time_t>(ns / 1000000000);
    relative.tv_nsec = static_cast<long>(ns % 1000000000);
    limit = &relative;
  }
  // The futex compares the word with `expected` and sleeps in one step, so a wake-up between
  // the caller's look and the sleep is not lost.
  syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, expected, limit, nullptr, 0);
}

void wakeOneOnWord(const void* address) noexcept {
  syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool briefTimedWaits() noexcept { return true; }

// The expedited form interrupts just the processors that run a thread of this process; it needs
// the process registered first (Linux 4.14 on).
bool readyBarrierOnAllThreads() noexcept {
  const long offered = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return offered >= 0 && (offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
         syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void barrierOnAllThreads() noexcept {
  syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

intptr_t makeLoopSignal() noexcept {
  // Non-blocking: clearing a signal that another thread's read already cleared must not wait.
  return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void setLoopSignal(intptr_t signal, bool ready) noexcept {
  const int fd = static_cast<int>(signal);
  uint64_t value = 1;
  // The counter is at most 1: a set signal is set only once, so the write never blocks; a read
  // brings it back to 0.
  const ssize_t done = ready ? write(fd, &value, sizeof value) : read(fd, &value, sizeof value);
  (void)done;
}

void closeLoopSignal(intptr_t signal) noexcept { close(static_cast<int>(signal)); }

int loopSignalFd(intptr_t signal) noexcept { return static_cast<int>(signal); }

void* loopSignalHandle(intptr_t) noexcept { return nullptr; }

}  // namespace postbox::internal::platform

#endif  // !_WIN32
