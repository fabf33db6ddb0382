#!/usr/bin/env bash
# wine-camera.sh PREFIX HOST:PORT [windows-x64|windows-x86]
#   Boots the Wine prefix PREFIX if it has none, installs qvusbscan.sys as a
#   kernel service pointed at the camera on HOST:PORT (qvcamsim --tcp, or any
#   camera speaking the socket bus over TCP), starts it and exits 0 once
#   \\.\Usbscan0 opens. The device is always the 64-bit build (Wine loads
#   kernel drivers into its 64-bit winedevice.exe); the build type names the
#   tree whose programs will open it. `WINEPREFIX=PREFIX wineserver -k` ends
#   it all. Every Wine call is bounded: a stuck one fails this script.
set -euo pipefail
usage="usage: wine-camera.sh PREFIX HOST:PORT [windows-x64|windows-x86]"
prefix=${1:?$usage}
address=${2:?$usage}
build=${3:-windows-x64}
case "$build" in windows-x64 | windows-x86) ;; *) echo "$usage" >&2; exit 2 ;; esac
[[ "$address" =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}:[0-9]{1,5}$ ]] ||
    { echo "wine-camera.sh: $address is not IPV4:PORT" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
driver=$root/build/windows-x64/bin/qvusbscan.sys
probe=$root/build/windows-x64/bin/usbscanprobe.exe
for file in "$driver" "$probe"; do
    [ -f "$file" ] || { echo "wine-camera.sh: no $file: run scripts/build.sh windows-x64" >&2; exit 1; }
done
mkdir -p "$prefix"
export WINEPREFIX=$(cd "$prefix" && pwd)
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
limit=${QV_WINE_TIMEOUT:-120}
run() { timeout -k 5 "$limit" "$wine" "$@" < /dev/null; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "booting the Wine prefix $WINEPREFIX"
    run wineboot --init > /dev/null 2>&1 || true
    timeout "$limit" wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-camera.sh: wineboot made no prefix" >&2; exit 1; }
fi
# One server for the device and the programs that come after this script.
wineserver -p > /dev/null 2>&1 < /dev/null || true  # one is already running

key='HKLM\System\CurrentControlSet\Services\qvusbscan'
# A device already running talks to its old camera: stop it first.
run sc stop qvusbscan > /dev/null 2>&1 || true
for _ in $(seq 50); do
    run sc query qvusbscan 2> /dev/null | grep -q RUNNING || break
    sleep 0.1
done
cp "$driver" "$WINEPREFIX/drive_c/windows/system32/drivers/qvusbscan.sys"
if ! run reg query "$key" > /dev/null 2>&1; then
    run sc create qvusbscan type= kernel start= demand \
        binPath= 'C:\windows\system32\drivers\qvusbscan.sys' > /dev/null
fi
run reg add "$key" /v ImagePath /t REG_EXPAND_SZ \
    /d 'C:\windows\system32\drivers\qvusbscan.sys' /f > /dev/null
# A WOW64 value would have Wine load the driver as a 32-bit one.
run reg delete "$key" /v WOW64 /f > /dev/null 2>&1 || true
run reg add "$key" /v CameraAddress /t REG_SZ /d "$address" /f > /dev/null
if ! run sc start qvusbscan > /dev/null; then
    echo "wine-camera.sh: the device did not start (is a camera listening on $address?)" >&2
    exit 1
fi
for _ in $(seq 100); do
    if run "$probe" > /dev/null 2>&1; then
        echo "\\\\.\\Usbscan0 is the camera on $address (WINEPREFIX=$WINEPREFIX)"
        exit 0
    fi
    sleep 0.1
done
echo "wine-camera.sh: \\\\.\\Usbscan0 does not open" >&2
run "$probe" >&2 || true
exit 1
