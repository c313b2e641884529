# Cross-builds the Windows DLL with mingw-w64 for POSTBOX_MINGW_TRIPLET (set by the toolchain file
# that includes this one) and runs the test executables under Wine through cmake/wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${POSTBOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POSTBOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${POSTBOX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${POSTBOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime libraries go into each binary, so the DLL and the tests import only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
