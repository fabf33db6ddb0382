#!/usr/bin/env bash
# Runs the whole test suite, stage by stage: a Debug build (tracing on), the
# same suite in the Release build (optimised, tracing compiled away; built
# with the benchmarks, which only run by hand), under AddressSanitizer (leak
# checker on) with UndefinedBehaviorSanitizer, then under ThreadSanitizer,
# then a short fuzzing run of every fuzz target in the clang fuzz build. The
# installation tests (label "install") run in the debug and release stages,
# the Debian package's (label "package") in the release stage.
# Last, the Windows stage: the driver built for 64-bit and 32-bit Windows and
# its tests run under Wine (the 32-bit ones where wine32 is installed). Each
# stage prints its duration. test.sh STAGE... runs only the stages named.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(debug release asan tsan fuzz windows)
for type in "${stages[@]}"; do
    started=$SECONDS
    if [ "$type" = windows ]; then
        # The device tests drive the Linux camera simulator over TCP: the
        # debug tree's, built here when the debug stage has not run.
        if [ ! -x build/debug/bin/qvcamsim ]; then
            echo "=== qvcamsim for the device tests"
            [ -f build/debug/build.ninja ] ||
                cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug > build-debug.cmake.log
            cmake --build build/debug --target qvcamsim
        fi
        for build in windows-x86 windows-x64; do
            echo "=== $build build"
            scripts/build.sh "$build"
            if (cd "build/$build" && ctest -N | grep -q '^Total Tests: 0$'); then
                echo "=== $build tests not run: no wine32 (the i386 architecture is not set up)"
                continue
            fi
            echo "=== $build tests"
            # ctest's fixtures make the Wine prefix (build/TYPE/wine) and stop
            # its server at the end.
            # Each test has its ctest TIMEOUT and every Wine call in the
            # scripts its own timeout; this bounds the whole run besides.
            (cd "build/$build" && timeout -k 30 1800 ctest --output-on-failure -j "$jobs")
        done
        echo "=== $type stage passed in $((SECONDS - started)) s"
        continue
    fi
    echo "=== $type build"
    scripts/build.sh "$type"
    echo "=== $type tests"
    # The installation tests package and install the programs: the debug
    # tree, and the release tree that scripts/install.sh installs by default.
    skip=()
    # The Debian package is built and checked in the release stage only.
    case "$type" in
        debug) skip=(-LE package) ;;
        release) ;;
        *) skip=(-LE 'install|package') ;;
    esac
    (cd "build/$type" && ctest --output-on-failure -j "$jobs" "${skip[@]}")
    echo "=== $type stage passed in $((SECONDS - started)) s"
done
