# The 32-bit Windows DLL (Debian: g++-mingw-w64-i686-posix; tests under wine32:i386).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(POSTBOX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
