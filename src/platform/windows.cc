// Windows: the C++ runtime's construction and destruction of a static object are the load and
// unload hooks, so the DLL entry point only notes whether an unload ends the process; the timeout
// report is a message box; pages from VirtualAlloc; sleeping on a word through WaitOnAddress;
// manual-reset events for event loops.
#if defined(_WIN32)

#include <windows.h>

#include <algorithm>

#include "platform/platform.h"

namespace {

struct LoadHooks {
  LoadHooks() { postbox::internal::onLoad(); }
  ~LoadHooks() { postbox::internal::onUnload(); }
  LoadHooks(const LoadHooks&) = delete;
  LoadHooks& operator=(const LoadHooks&) = delete;
} theLoadHooks;

// Set when the DLL is detached because the process ends (the reserved argument is then not
// null); the runtime calls DllMain before it destroys the static objects.
bool theProcessEnding = false;

}  // namespace

// Answers success to every notification: process and thread attach and detach. Notes whether a
// detach is the end of the process.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH) theProcessEnding = reserved != nullptr;
  return TRUE;
}

namespace postbox::internal::platform {

bool processEnding() noexcept { return theProcessEnding; }

void reportTimeout(const char* text, const char* caption) noexcept {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void* allocatePages(size_t bytes) noexcept {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void* memory, size_t) noexcept { VirtualFree(memory, 0, MEM_RELEASE); }

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

void waitOnWord(const std::atomic<uint32_t>& word, uint32_t expected,
                std::chrono::nanoseconds timeout) noexcept {
  DWORD milliseconds = INFINITE;
  if (timeout != std::chrono::nanoseconds::max()) {
    // Rounded up, so that a short wait does not become a spin; below INFINITE.
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    milliseconds = static_cast<DWORD>(std::clamp<int64_t>(rounded, 0, INFINITE - 1));
  }
  WaitOnAddress(const_cast<std::atomic<uint32_t>*>(&word), &expected, sizeof expected,
                milliseconds);
}

void wakeOneOnWord(const void* address) noexcept {
  WakeByAddressSingle(const_cast<void*>(address));
}

bool briefTimedWaits() noexcept { return false; }

// Windows flushes the write queue of every processor that runs a thread of the process.
bool readyBarrierOnAllThreads() noexcept { return true; }

void barrierOnAllThreads() noexcept { FlushProcessWriteBuffers(); }

intptr_t makeLoopSignal() noexcept {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // manual reset, clear
  return event == nullptr ? -1 : reinterpret_cast<intptr_t>(event);
}

void setLoopSignal(intptr_t signal, bool ready) noexcept {
  HANDLE event = reinterpret_cast<HANDLE>(signal);
  if (ready) {
    SetEvent(event);
  } else {
    ResetEvent(event);
  }
}

void closeLoopSignal(intptr_t signal) noexcept { CloseHandle(reinterpret_cast<HANDLE>(signal)); }

int loopSignalFd(intptr_t) noexcept { return -1; }

void* loopSignalHandle(intptr_t signal) noexcept { return reinterpret_cast<void*>(signal); }

}  // namespace postbox::internal::platform

#endif  // _WIN32
