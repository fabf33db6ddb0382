#!/usr/bin/env bash
# windows-deps.sh TYPE: the libraries the Windows build TYPE (windows-x64 or
# windows-x86) links statically, cross-built from Debian's own source
# packages into build/TYPE/deps. Does nothing when they are there already.
#   libjpeg-turbo  from the source package of the machine's suite (apt-get
#                  source; setup.sh adds the deb-src entry), 8-bit API of
#                  libjpeg 6b, no SIMD (the source's assembly needs nasm)
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:?usage: windows-deps.sh windows-x64|windows-x86}
case "$type" in
    windows-x64) toolchain=cmake/toolchains/mingw-x86_64.cmake ;;
    windows-x86) toolchain=cmake/toolchains/mingw-i686.cmake ;;
    *) echo "unknown Windows build $type" >&2; exit 2 ;;
esac
root=$PWD
sources=$root/build/windows-sources
prefix=$root/build/$type/deps

# The source package, unpacked once for both builds.
version=$(apt-cache showsrc libjpeg-turbo 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
[ -n "$version" ] || { echo "no source package libjpeg-turbo (run scripts/setup.sh)" >&2; exit 1; }
upstream=${version#*:}
upstream=${upstream%-*}
jpeg=$sources/libjpeg-turbo-$upstream
if [ ! -f "$jpeg/CMakeLists.txt" ]; then
    mkdir -p "$sources"
    (cd "$sources" && apt-get source -qq "libjpeg-turbo=$version" > /dev/null 2>&1) ||
        { echo "apt-get source libjpeg-turbo=$version failed" >&2; exit 1; }
fi

stamp=$prefix/.libjpeg-turbo-$version
if [ ! -f "$stamp" ] || [ ! -f "$prefix/lib/libjpeg.a" ]; then
    work=$root/build/$type/deps-build/libjpeg-turbo
    rm -rf "$work"
    mkdir -p "$work"
    cmake -S "$jpeg" -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
        -DWITH_JAVA=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF > "$work.log" 2>&1 ||
        { cat "$work.log"; exit 1; }
    cmake --build "$work" --target jpeg-static > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    # Only the library and its headers: the tools are not needed.
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$work/libjpeg.a" "$prefix/lib/"
    cp "$work/jconfig.h" "$jpeg/jerror.h" "$jpeg/jmorecfg.h" "$jpeg/jpeglib.h" "$prefix/include/"
    rm -f "$work.log"
    touch "$stamp"
fi
