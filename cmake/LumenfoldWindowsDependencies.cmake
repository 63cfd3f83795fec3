# Dependencies of the Windows build, cross-built into LUMENFOLD_WINDOWS_PREFIX (static
# libraries; see cmake/toolchains/mingw-w64.cmake). FFmpeg comes by its pkg-config files, read
# with --static so that x264 and the Windows system libraries come along.
option(LUMENFOLD_WINDOWS_PARTIAL
       "Build only the parts whose libraries are found (while the dependencies are cross-built)" OFF)

function(lumenfold_windows_require name)
    if(NOT LUMENFOLD_WINDOWS_PARTIAL)
        message(FATAL_ERROR "${name} was not found in LUMENFOLD_WINDOWS_PREFIX "
                            "('${LUMENFOLD_WINDOWS_PREFIX}'); scripts/dev windows cross-builds it.")
    endif()
    message(WARNING "${name} not found: the parts that need it are not built")
endfunction()

find_package(Threads REQUIRED)

find_package(OpenCV QUIET COMPONENTS core imgproc)
find_package(ZXing 2.2 QUIET)
if(OpenCV_FOUND AND ZXing_FOUND)
    set(LUMENFOLD_HAVE_VISION ON)
else()
    set(LUMENFOLD_HAVE_VISION OFF)
    lumenfold_windows_require("OpenCV (core, imgproc) or ZXing")
endif()

if(LUMENFOLD_HAVE_VISION AND (LUMENFOLD_TESTS OR LUMENFOLD_TOOLS))
    # The tests' scenes pass through JPEG and read PNG files.
    find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
    set(LUMENFOLD_OPENCV_IO_LIBS opencv_imgcodecs)
endif()

# FFmpeg through pkg-config, only the prefix's files.
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "${LUMENFOLD_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(LUMENFOLD_HAVE_FFMPEG ON)
foreach(module libavcodec libavformat libavutil libswscale)
    string(TOUPPER ${module} target)
    pkg_check_modules(${target} QUIET ${module})
    if(NOT ${target}_FOUND)
        set(LUMENFOLD_HAVE_FFMPEG OFF)
        continue()
    endif()
    # The static link line (x264, bcrypt, ws2_32 ... after the FFmpeg archives).
    add_library(PkgConfig::${target} INTERFACE IMPORTED GLOBAL)
    set_target_properties(PkgConfig::${target} PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${${target}_STATIC_INCLUDE_DIRS}"
        INTERFACE_LINK_LIBRARIES "${${target}_STATIC_LDFLAGS}")
endforeach()
if(NOT LUMENFOLD_HAVE_FFMPEG)
    lumenfold_windows_require("FFmpeg (libavcodec, libavformat, libavutil, libswscale)")
endif()

if(LUMENFOLD_TESTS)
    find_package(GTest QUIET)
    if(NOT GTest_FOUND)
        # GoogleTest from the build environment's sources, built with the cross compiler.
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    endif()
endif()

# No benchmark library on Windows: the benchmarks are Linux tools.
if(LUMENFOLD_TOOLS)
    message(FATAL_ERROR "LUMENFOLD_TOOLS is for Linux builds; configure Windows with -DLUMENFOLD_TOOLS=OFF")
endif()

# Tests and the test discovery run under Wine with a prefix of the build tree's own (never the
# user's), without Wine's debug chatter; discovery waits for ctest, when that prefix exists.
file(WRITE ${CMAKE_BINARY_DIR}/wine-run
     "#!/bin/sh\n"
     "export WINEPREFIX=\"${CMAKE_BINARY_DIR}/wine\" WINEDEBUG=-all\n"
     "exec wine \"$@\"\n")
file(CHMOD ${CMAKE_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
