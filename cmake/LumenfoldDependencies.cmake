# System libraries, found by package name; a missing one stops configuration with a hint.
function(lumenfold_require_package name package)
    if(NOT ${name}_FOUND)
        message(FATAL_ERROR "${name} was not found. Install the Debian package '${package}' "
                            "(scripts/dev setup installs every dependency).")
    endif()
endfunction()

if(WIN32)
    include(LumenfoldWindowsDependencies)
    return()
endif()

find_package(OpenCV QUIET COMPONENTS core imgproc)
lumenfold_require_package(OpenCV libopencv-dev)

find_package(ZXing 2.2 QUIET)
lumenfold_require_package(ZXing libzxing-dev)

find_package(Threads REQUIRED)

if(LUMENFOLD_TESTS OR LUMENFOLD_TOOLS)
    # Tests and tools also read and write image files.
    find_package(OpenCV QUIET COMPONENTS core imgproc imgcodecs)
    set(LUMENFOLD_OPENCV_IO_LIBS opencv_imgcodecs)
endif()

if(LUMENFOLD_TESTS)
    find_package(GTest QUIET)
    lumenfold_require_package(GTest "libgtest-dev libgmock-dev")
endif()

if(LUMENFOLD_TOOLS)
    find_package(benchmark QUIET)
    lumenfold_require_package(benchmark libbenchmark-dev)
endif()

if(LUMENFOLD_APP)
    # DBus: the query window asks the file manager to show a file selected.
    set(LUMENFOLD_QT_COMPONENTS Core Gui Widgets DBus)
    if(LUMENFOLD_TESTS)
        # QTest drives keys and clicks in the window tests.
        list(APPEND LUMENFOLD_QT_COMPONENTS Test)
    endif()
    find_package(Qt6 QUIET COMPONENTS ${LUMENFOLD_QT_COMPONENTS})
    lumenfold_require_package(Qt6 qt6-base-dev)
endif()

# The image and barcode libraries are there (the Windows build may go without them for a while).
set(LUMENFOLD_HAVE_VISION ON)
set(LUMENFOLD_HAVE_FFMPEG ON)

# Device and media libraries of the Linux platform layer (platform/linux/), by pkg-config name.
find_package(PkgConfig REQUIRED)
function(lumenfold_require_pkg target module package)
    pkg_check_modules(${target} QUIET IMPORTED_TARGET GLOBAL ${module})
    if(NOT ${target}_FOUND)
        message(FATAL_ERROR "${module} was not found. Install the Debian package '${package}' "
                            "(scripts/dev setup installs every dependency).")
    endif()
endfunction()
lumenfold_require_pkg(LIBAVCODEC libavcodec libavcodec-dev)
lumenfold_require_pkg(LIBAVFORMAT libavformat libavformat-dev)
lumenfold_require_pkg(LIBAVUTIL libavutil libavutil-dev)
lumenfold_require_pkg(LIBSWSCALE libswscale libswscale-dev)
lumenfold_require_pkg(TURBOJPEG libturbojpeg libturbojpeg0-dev)
lumenfold_require_pkg(LIBPNG libpng libpng-dev)
lumenfold_require_pkg(FREETYPE freetype2 libfreetype-dev)
lumenfold_require_pkg(FONTCONFIG fontconfig libfontconfig-dev)
lumenfold_require_pkg(ALSA alsa libasound2-dev)
lumenfold_require_pkg(CANBERRA libcanberra libcanberra-dev)
lumenfold_require_pkg(X11 x11 libx11-dev)
lumenfold_require_pkg(XSS xscrnsaver libxss-dev)
# Use as PkgConfig::LIBAVCODEC, PkgConfig::TURBOJPEG, PkgConfig::ALSA, ...
