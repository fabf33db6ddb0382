#!/usr/bin/env bash
# usbscan-device.sh QVCAMSIM WINE TEST PICTURES
#   The camera through qvusbscan.sys: serves PICTURES with the Linux camera
#   simulator on a free loopback TCP port, installs and starts the device in
#   $WINEPREFIX pointed at it (scripts/wine-camera.sh), runs TEST under Wine,
#   and fails on any protocol violation the simulator saw.
set -euo pipefail
simulator=${1:?qvcamsim}
wine=${2:?wine}
test=${3:?test program}
pictures=${4:?pictures folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
simpid=
cleanup() {
    timeout 30 "$wine" sc stop qvusbscan > /dev/null 2>&1 < /dev/null || true
    if [ -n "$simpid" ]; then
        kill "$simpid" 2> /dev/null || true
        wait "$simpid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
export QV_USBSCAN_DIR=$work
"$simulator" --folder "$pictures" --tcp 127.0.0.1:0 > "$work/out" 2> "$work/err" &
simpid=$!
for _ in $(seq 100); do
    [ "$(wc -l < "$work/out")" -ge 2 ] && break
    sleep 0.05
done
address=$(sed -n 2p "$work/out")
[ -n "$address" ] || { echo "the simulator gave no TCP address" >&2; cat "$work/err" >&2; exit 1; }
"$root/scripts/wine-camera.sh" "$WINEPREFIX" "$address" windows-x64
status=0
windows() { echo "Z:$(echo "$1" | tr / '\\')"; }
QV_PICTURES=$(windows "$pictures") timeout -k 5 240 "$wine" "$test" '--gtest_filter=-CameraGone.*' \
    < /dev/null || status=$?
kill "$simpid"
wait "$simpid" || true
simpid=
if grep -q "protocol violations" "$work/err"; then
    cat "$work/err" >&2
    exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

# The camera goes while a read pends: a simulator of its own, ended once the
# test says its read is pending.
"$simulator" --tcp 127.0.0.1:0 > "$work/out2" 2> "$work/err" &
simpid=$!
for _ in $(seq 100); do
    [ "$(wc -l < "$work/out2")" -ge 2 ] && break
    sleep 0.05
done
"$root/scripts/wine-camera.sh" "$WINEPREFIX" "$(sed -n 2p "$work/out2")" windows-x64
QV_READY_FILE=$(windows "$work/ready") timeout -k 5 120 "$wine" "$test" \
    '--gtest_filter=CameraGone.*' < /dev/null &
testpid=$!
for _ in $(seq 600); do
    [ -f "$work/ready" ] && break
    sleep 0.1
done
kill "$simpid"
wait "$simpid" || true
simpid=
wait "$testpid"
