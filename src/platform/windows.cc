// Windows: the C++ runtime's construction and destruction of a static object are the load and
// unload hooks, so the DLL entry point has nothing to do; the timeout report is a message box;
// pages from VirtualAlloc.
#if defined(_WIN32)

#include <windows.h>

#include "platform/platform.h"

namespace {

struct LoadHooks {
  LoadHooks() { postbox::internal::onLoad(); }
  ~LoadHooks() { postbox::internal::onUnload(); }
  LoadHooks(const LoadHooks&) = delete;
  LoadHooks& operator=(const LoadHooks&) = delete;
} theLoadHooks;

}  // namespace

// Answers success to every notification: process and thread attach and detach.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

namespace postbox::internal::platform {

void reportTimeout(const char* text, const char* caption) noexcept {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void* allocatePages(size_t bytes) noexcept {
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void freePages(void* memory, size_t) noexcept { VirtualFree(memory, 0, MEM_RELEASE); }

}  // namespace postbox::internal::platform

#endif  // _WIN32
