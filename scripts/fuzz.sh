#!/usr/bin/env bash
# fuzz.sh TARGET SECONDS [libFuzzer options]: builds the fuzz build and runs
# one fuzz target for SECONDS from its seed corpus (fuzz/corpus/TARGET) and
# what earlier runs learned (build/fuzz/corpus/TARGET). A finding is written
# to build/fuzz/artifacts/TARGET/ and ends the run with an error; add it to
# the seed corpus once fixed. The last lines give executions and coverage.
#   fuzz.sh --list   names the targets
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--list" ]; then
    ls fuzz/corpus
    exit 0
fi
target=${1:?usage: fuzz.sh TARGET SECONDS [libFuzzer options] | fuzz.sh --list}
seconds=${2:?usage: fuzz.sh TARGET SECONDS [libFuzzer options]}
shift 2
if [ ! -d "fuzz/corpus/$target" ]; then
    echo "no fuzz target $target (fuzz.sh --list)" >&2
    exit 2
fi
built=$(scripts/build.sh fuzz 2>&1) || { echo "$built" >&2; exit 1; }
learned="build/fuzz/corpus/$target"
artifacts="build/fuzz/artifacts/$target"
mkdir -p "$learned" "$artifacts"
exec "build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$learned" "fuzz/corpus/$target"
