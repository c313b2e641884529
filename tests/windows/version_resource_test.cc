// The version resource of postbox.dll, read back as Windows reads it: the numbers match the
// header's version, and the product is named.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "postbox.h"

int main() {
  msg_makemsgid("loaded");  // the DLL is loaded with the program
  char path[MAX_PATH];
  if (GetModuleFileNameA(GetModuleHandleA("postbox.dll"), path, sizeof path) == 0) return 1;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) {
    std::printf("%s has no version resource\n", path);
    return 1;
  }
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path, 0, size, data.data())) return 1;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length)) return 1;
  const unsigned major = HIWORD(fixed->dwFileVersionMS), minor = LOWORD(fixed->dwFileVersionMS);
  const unsigned patch = HIWORD(fixed->dwFileVersionLS);
  char* product = nullptr;
  if (!VerQueryValueA(data.data(), "\\StringFileInfo\\040904B0\\ProductName",
                      reinterpret_cast<void**>(&product), &length)) {
    return 1;
  }
  std::printf("%s: version %u.%u.%u, product \"%s\"\n", path, major, minor, patch, product);
  const bool matches = major == POSTBOX_VERSION_MAJOR && minor == POSTBOX_VERSION_MINOR &&
                       patch == POSTBOX_VERSION_PATCH && std::strcmp(product, "postbox") == 0 &&
                       HIWORD(fixed->dwProductVersionMS) == POSTBOX_VERSION_MAJOR;
  return matches ? 0 : 1;
}
