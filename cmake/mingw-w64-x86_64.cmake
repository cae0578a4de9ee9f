# Cross-builds the console parts of Dravel for 64-bit Windows with Debian's mingw-w64 compilers
# and runs the resulting programs (tests, try-runs) under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DRAVEL_MINGW_TRIPLET x86_64-w64-mingw32)
# The posix thread model: the win32 model of these compilers has no std::thread.
set(CMAKE_C_COMPILER ${DRAVEL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DRAVEL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DRAVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DRAVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static C++ run-time, libgcc and winpthread: the programs need no DLL beside them, neither on a
# Windows machine nor in a Wine prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(DRAVEL_WINE NAMES wine wine64 NO_CMAKE_FIND_ROOT_PATH)
if(DRAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVEL_WINE})
endif()

# No Qt for mingw here: the cross build makes dravel_core, dravel-run and the core tests.
set(DRAVEL_BUILD_GUI OFF CACHE BOOL "Build the Qt desktop editor")
