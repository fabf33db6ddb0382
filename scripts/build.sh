#!/usr/bin/env bash
# build.sh TYPE [extra cmake arguments]: configures and builds into build/TYPE.
#   debug    tracing on, no optimisation
#   release  optimised, tracing compiled away
#   asan     clang 14: Debug under AddressSanitizer (leak checker on) and
#            UndefinedBehaviorSanitizer, no recovery: the first finding ends the
#            program; clang's thread-safety analysis as errors
#   tsan     Debug under ThreadSanitizer (suppressions: cmake/tsan.supp)
#   fuzz     clang 14: every fuzz target as a libFuzzer program with ASan and UBSan;
#            no tests or benchmarks besides the fuzz runs
#   windows-x64, windows-x86
#            the camera driver and the service library as Windows modules
#            (mingw-w64, tracing on, optimised) and their tests, run under Wine
#            by CTest; libjpeg-turbo is cross-built first (windows-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:?usage: build.sh debug|release|asan|tsan|fuzz|windows-x64|windows-x86}
shift
case "$type" in
    debug) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
    release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan)
        args=(-DCMAKE_BUILD_TYPE=Debug -DQV_ASAN=ON -DQV_BUILD_BENCH=OFF
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
        ;;
    tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF) ;;
    fuzz)
        args=(-DCMAKE_BUILD_TYPE=Debug -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
              -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
        ;;
    windows-x64 | windows-x86)
        scripts/windows-deps.sh "$type"
        toolchain=cmake/toolchains/mingw-x86_64.cmake
        [ "$type" = windows-x64 ] || toolchain=cmake/toolchains/mingw-i686.cmake
        args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain"
              -DQV_BUILD_BENCH=OFF)
        ;;
    *) echo "unknown build type $type" >&2; exit 2 ;;
esac
cmake -S . -B "build/$type" -G Ninja "${args[@]}" "$@" > "build-$type.cmake.log" 2>&1 ||
    { cat "build-$type.cmake.log"; exit 1; }
rm -f "build-$type.cmake.log"
cmake --build "build/$type"
