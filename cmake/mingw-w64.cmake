# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread and std::mutex work).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CORVALEN_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CORVALEN_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVALEN_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVALEN_MINGW_HOST}-windres)
set(CMAKE_AR ${CORVALEN_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CORVALEN_MINGW_HOST}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${CORVALEN_MINGW_HOST})
if(CORVALEN_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CORVALEN_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's own runtime linked in statically.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests and tools built for Windows run here under Wine, through a wrapper that
# says how a program ended when it was not by itself.
find_program(CORVALEN_WINE NAMES wine wine64 wine-stable)
if(CORVALEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run)
endif()
