# Cross-building for 64-bit Windows with Debian's MinGW-w64 (the "posix" thread model, which
# std::thread and std::jthread need). Libraries cross-built for Windows are found under
# LUMENFOLD_WINDOWS_PREFIX; the test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(LUMENFOLD_WINDOWS_PREFIX "" CACHE PATH "Where the Windows builds of the dependencies live")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${LUMENFOLD_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# One executable that needs no MinGW runtime DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
