# Cross-builds Dravel for 64-bit Windows with Debian's mingw-w64 compilers and runs the resulting
# programs (tests, try-runs) under Wine. The console parts:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The editor too, against the Qt that scripts/build-qt-mingw.sh builds (it prints the folder):
#   cmake -S . -B build-windows-gui -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DDRAVEL_QT_MINGW=$(scripts/build-qt-mingw.sh --print)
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

find_program(DRAVEL_WINE NAMES wine wine64 NO_CMAKE_FIND_ROOT_PATH)
if(DRAVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DRAVEL_WINE})
endif()

list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DRAVEL_QT_MINGW)
if(DRAVEL_QT_MINGW)
  # Qt's DLLs link the C++ run-time, libgcc and winpthread as DLLs; the programs of this build do
  # too, so that one copy of each serves a process. Qt's own tools (moc, rcc, uic) are Debian's.
  list(APPEND CMAKE_FIND_ROOT_PATH ${DRAVEL_QT_MINGW})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  set(DRAVEL_BUILD_GUI ON CACHE BOOL "Build the Qt desktop editor")
else()
  # Static C++ run-time, libgcc and winpthread: the programs need no DLL beside them, neither on
  # a Windows machine nor in a Wine prefix.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
  # No Qt for mingw here: the cross build makes the core, dravel-run and the core tests.
  set(DRAVEL_BUILD_GUI OFF CACHE BOOL "Build the Qt desktop editor")
endif()
