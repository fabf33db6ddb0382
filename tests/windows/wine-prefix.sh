#!/usr/bin/env bash
# wine-prefix.sh setup PREFIX WINE SERVICE_DLL | cleanup PREFIX
#   setup    makes the private Wine prefix once (wineboot, no display), starts
#            a persistent Wine server for the tests and puts our wiaservc.dll
#            into the prefix's system directory, where drivers load it from
#   cleanup  stops the prefix's Wine server and every process still in it
set -euo pipefail
command=${1:?usage: wine-prefix.sh setup PREFIX WINE SERVICE_DLL | cleanup PREFIX}
export WINEPREFIX=${2:?prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
case "$command" in
    setup)
        wine=${3:?wine}
        service=${4:?wiaservc.dll}
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            mkdir -p "$WINEPREFIX"
            # Its status says little (a 64-bit prefix misses the 32-bit
            # helpers); the registry it leaves behind is what counts.
            "$wine" wineboot --init > /dev/null 2>&1 < /dev/null || true
            wineserver -w
            [ -f "$WINEPREFIX/system.reg" ] || { echo "wineboot made no prefix" >&2; exit 1; }
        fi
        # A server left running by an earlier run (a stopped stage, say) is
        # stopped first, so that every run starts from a server of its own.
        if ! wineserver -p > /dev/null 2>&1 < /dev/null; then
            wineserver -k 2> /dev/null || true
            wineserver -w 2> /dev/null || true
            wineserver -p > /dev/null 2>&1 < /dev/null
        fi
        # The prefix's own processes (services, devices) start with the first
        # program and outlive it: started here, they hold no test's output.
        "$wine" cmd.exe /c exit > /dev/null 2>&1 < /dev/null
        # 64-bit programs see system32; 32-bit ones on a 64-bit prefix syswow64.
        case $(file -b "$service") in
            PE32+*) system=system32 ;;
            *) [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && system=syswow64 || system=system32 ;;
        esac
        cp "$service" "$WINEPREFIX/drive_c/windows/$system/wiaservc.dll"
        ;;
    cleanup)
        wineserver -k 2> /dev/null || true
        ;;
    *) echo "unknown command $command" >&2; exit 2 ;;
esac
