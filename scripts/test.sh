#!/usr/bin/env bash
# Runs the whole test suite, stage by stage: a Debug build (tracing on), the
# same suite under AddressSanitizer (leak checker on) with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, then a short
# fuzzing run of every fuzz target in the clang fuzz build. The installation
# tests (label "install") run in the debug stage only. Each stage prints
# its duration. test.sh STAGE... runs only the stages named.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(debug asan tsan fuzz)
for type in "${stages[@]}"; do
    started=$SECONDS
    echo "=== $type build"
    scripts/build.sh "$type"
    echo "=== $type tests"
    # The installation tests package and install the programs; the debug
    # stage is where they run.
    skip=()
    [ "$type" = debug ] || skip=(-LE install)
    (cd "build/$type" && ctest --output-on-failure -j "$jobs" "${skip[@]}")
    echo "=== $type stage passed in $((SECONDS - started)) s"
done
