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
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:?usage: build.sh debug|release|asan|tsan|fuzz}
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
    *) echo "unknown build type $type" >&2; exit 2 ;;
esac
cmake -S . -B "build/$type" -G Ninja "${args[@]}" "$@" > "build-$type.cmake.log" 2>&1 ||
    { cat "build-$type.cmake.log"; exit 1; }
rm -f "build-$type.cmake.log"
cmake --build "build/$type"
