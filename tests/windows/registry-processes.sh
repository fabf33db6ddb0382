#!/usr/bin/env bash
# registry-processes.sh WINE HELPER: the camera lock and handle registry
# across Wine processes, each a camera_registry_helper driven through a pipe.
#   exclusion  a second process waits for the lock until the holder releases it
#   killed     a holder killed with SIGKILL: the waiting process takes over
#   full       six cameras fill the table, a seventh is refused; once the
#              process holding the six is killed, its records are freed
set -euo pipefail
wine=${1:?usage: registry-processes.sh WINE HELPER}
helper=${2:?helper}
work=$(mktemp -d)
declare -A pids fds
cleanup() {
    for name in "${!pids[@]}"; do kill -9 "${pids[$name]}" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    for out in "$work"/*.out; do echo "--- $out"; cat "$out"; done >&2
    exit 1
}
# start NAME ARGS...: a helper reading commands from its own pipe
start() {
    local name=$1
    shift
    mkfifo "$work/$name.in"
    "$wine" "$helper" "$@" < "$work/$name.in" > "$work/$name.out" 2> "$work/$name.err" &
    pids[$name]=$!
    exec {fd}> "$work/$name.in"
    fds[$name]=$fd
}
send() { echo "$2" >&"${fds[$1]}"; }
# expect NAME TEXT SECONDS: waits for a line of NAME that starts with TEXT
expect() {
    local deadline=$((SECONDS + $3))
    until grep -q "^$2" "$work/$1.out"; do
        [ $SECONDS -lt $deadline ] || fail "$1 did not say '$2' within $3 s"
        sleep 0.1
    done
}
absent() { ! grep -q "^$2" "$work/$1.out" || fail "$1 said '$2' too early"; }
# finish NAME: end of its input, then it must exit 0
finish() {
    local fd=${fds[$1]}
    exec {fd}>&-
    wait "${pids[$1]}" || fail "$1 exited with $?"
    unset "pids[$1]" "fds[$1]"
}
killed() {
    kill -9 "${pids[$1]}"
    wait "${pids[$1]}" 2> /dev/null || true
    local fd=${fds[$1]}
    exec {fd}>&-
    unset "pids[$1]" "fds[$1]"
}

started=$SECONDS
echo "exclusion"
start holder hold '\\.\Usbscan1'
expect holder held 30
start waiter lock '\\.\Usbscan1'
sleep 2
absent waiter locked
send holder release
expect holder released 10
expect waiter locked 10
finish waiter
finish holder

echo "killed holder"
start victim hold '\\.\Usbscan2'
expect victim held 30
start heir lock '\\.\Usbscan2'
sleep 2
absent heir locked
killed victim
expect heir locked 10
finish heir

echo "table full at six"
start six fill '\\.\Cam' 6
expect six "registered 6" 30
start seventh fill '\\.\Other' 1
expect seventh "full at 1 (error 9)" 30  # PTP_COMM_TABLE_FULL
finish seventh
killed six
start after fill '\\.\Other' 1
expect after "registered 1" 30
finish after

echo "passed in $((SECONDS - started)) s"
