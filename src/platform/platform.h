// The seam to the operating system: one implementation file per platform.
#ifndef POSTBOX_PLATFORM_PLATFORM_H_
#define POSTBOX_PLATFORM_PLATFORM_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace postbox::internal {

// Implemented by the library. The platform calls onLoad when the library is loaded into a
// process, before any exported function can run, and onUnload when it is unloaded.
void onLoad() noexcept;
void onUnload() noexcept;
// Where the platform has fork(), it calls beforeFork in the forking thread just before, then
// afterForkInParent in the parent and afterForkInChild in the child, so that the child gets a
// working queue whatever the other threads were doing.
void beforeFork() noexcept;
void afterForkInParent() noexcept;
void afterForkInChild() noexcept;

namespace platform {

// Whether the unload under way is the end of the process with the library's other threads already
// gone (Windows ends them before it unloads), rather than the host's dlclose or FreeLibrary (or
// the end of a process whose threads still run, as on Linux).
bool processEnding() noexcept;

// Shows the delivery timeout to the user and returns once the user has dismissed it.
void reportTimeout(const char* text, const char* caption) noexcept;

// Zeroed memory of `bytes` straight from the system, or null when it refuses; given back to the
// system by freePages(memory, bytes). For the slot table's pages: the heap would keep the memory
// of a page freed in the middle of it.
void* allocatePages(size_t bytes) noexcept;
void freePages(void* memory, size_t bytes) noexcept;

// A thread's own place to sleep: waitOnWord() returns once `word` may no longer hold `expected`
// (at once when it differs), after a wakeOneOnWord() of its address, when `timeout` has passed
// (nanoseconds::max(): never), or for no reason at all; callers look at the word again.
// wakeOneOnWord() uses only the address: the word may have ended its life since the caller last
// set it, and a thread that sleeps on the address later wakes spuriously.
void waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected,
                std::chrono::nanoseconds timeout) noexcept;
void wakeOneOnWord(const void* address) noexcept;
// Whether waitOnWord() with a timeout of a few microseconds sleeps about that long (give or take
// the thread's timer slack on Linux), where Windows counts its timeouts in whole milliseconds.
bool briefTimedWaits() noexcept;

// A barrier that the calling thread runs on every other thread of the process at once: once it
// returns, what each of them wrote before it is seen by the caller, and what each reads after it
// sees what the caller wrote before. readyBarrierOnAllThreads() prepares it, once as the library
// loads (and again in a forked child), and says whether the system offers it.
bool readyBarrierOnAllThreads() noexcept;
void barrierOnAllThreads() noexcept;

// A signal an event loop can wait on: on POSIX a file descriptor (an eventfd on Linux) that is
// readable while the signal is set, on Windows a manual-reset event. makeLoopSignal() returns -1
// when the system refuses one. Setting a set signal, or clearing a clear one, is not asked for.
intptr_t makeLoopSignal() noexcept;
void setLoopSignal(intptr_t signal, bool ready) noexcept;
void closeLoopSignal(intptr_t signal) noexcept;
// The descriptor and the handle of a signal; -1 and null where they do not apply.
int loopSignalFd(intptr_t signal) noexcept;
void* loopSignalHandle(intptr_t signal) noexcept;

}  // namespace platform
}  // namespace postbox::internal

#endif  // POSTBOX_PLATFORM_PLATFORM_H_
