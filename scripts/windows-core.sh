#!/bin/sh
# Cross-builds Lumenfold for Windows in build/windows and runs its tests under Wine (a prefix
# inside the build tree). Runs inside the build environment (scripts/dev windows calls it).
#   scripts/windows-core.sh PREFIX [--partial] [ctest arguments...]
# PREFIX is the folder of the cross-built dependencies. --partial builds only the parts whose
# libraries are there.
set -eu
prefix=${1:?usage: scripts/windows-core.sh PREFIX [--partial] [ctest arguments...]}
shift
partial=OFF
if [ "${1:-}" = --partial ]; then
    partial=ON
    shift
fi
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/windows
jobs=${LUMENFOLD_BUILD_JOBS:-2}

launcher=
if command -v ccache >/dev/null; then launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache; fi
cmake -S "$repo" -B "$build" -G Ninja $launcher \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchains/mingw-w64.cmake" \
    -DLUMENFOLD_WINDOWS_PREFIX="$prefix" -DLUMENFOLD_WINDOWS_PARTIAL=$partial \
    -DCMAKE_BUILD_TYPE=Release -DLUMENFOLD_WERROR=ON -DLUMENFOLD_TESTS=ON -DLUMENFOLD_TOOLS=OFF
cmake --build "$build" --parallel "$jobs"

# A Wine prefix of the tree's own, made once (the first start takes a while).
export WINEPREFIX="$build/wine" WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
fi
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
