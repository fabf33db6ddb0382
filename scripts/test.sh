#!/usr/bin/env bash
# Runs the whole test suite, stage by stage: a Debug build (tracing on), the
# same suite in the Release build (optimised, tracing compiled away; built
# with the benchmarks, which only run by hand), under AddressSanitizer (leak
# checker on) with UndefinedBehaviorSanitizer, then under ThreadSanitizer,
# then a short fuzzing run of every fuzz target in the clang fuzz build. The
# installation tests (label "install") run in the debug and release stages.
# Each stage prints its duration. test.sh STAGE... runs only the stages named.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(debug release asan tsan fuzz)
for type in "${stages[@]}"; do
    started=$SECONDS
    echo "=== $type build"
    scripts/build.sh "$type"
    echo "=== $type tests"
    # The installation tests package and install the programs: the debug
    # tree, and the release tree that scripts/install.sh installs by default.
    skip=()
    case "$type" in
        debug | release) ;;
        *) skip=(-LE install) ;;
    esac
    (cd "build/$type" && ctest --output-on-failure -j "$jobs" "${skip[@]}")
    echo "=== $type stage passed in $((SECONDS - started)) s"
done
