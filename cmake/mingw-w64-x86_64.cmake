# The 64-bit Windows DLL (Debian: g++-mingw-w64-x86-64-posix; tests under wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(POSTBOX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
