#!/usr/bin/env bash
# build.sh TYPE [extra cmake arguments]: configures and builds into build/TYPE.
# TYPE is debug, release or asan.
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:?usage: build.sh debug|release|asan}
shift
case "$type" in
    debug) args=(-DCMAKE_BUILD_TYPE=Debug) ;;
    release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
    asan) args=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF) ;;
    *) echo "unknown build type $type" >&2; exit 2 ;;
esac
cmake -S . -B "build/$type" -G Ninja "${args[@]}" "$@" > "build-$type.cmake.log" 2>&1 ||
    { cat "build-$type.cmake.log"; exit 1; }
rm -f "build-$type.cmake.log"
cmake --build "build/$type"
