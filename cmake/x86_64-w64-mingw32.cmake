# 64-bit Windows, cross-compiled with Debian's MinGW-w64 in its POSIX thread
# model (g++-mingw-w64-x86-64-posix: the win32 model has no std::thread), and
# run under Wine, so that the tests run on the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# GoogleTest, built from source for the target, needs the C compiler too.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program the build makes carries the C++ runtime and the threads
# library, as the command does (src/CMakeLists.txt), so that Wine finds no
# DLL missing and needs no DLL path.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# One Wine prefix for the whole build tree, made on first use.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
