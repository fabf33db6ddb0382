#!/usr/bin/env bash
# Runs the whole test suite: a Debug build (tracing on), then the same suite
# under AddressSanitizer and its leak checker.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
for type in debug asan; do
    echo "=== $type build"
    scripts/build.sh "$type"
    (cd "build/$type" && ctest --output-on-failure -j "$jobs")
done
