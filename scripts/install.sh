#!/usr/bin/env bash
# install.sh [--from BUILD_DIR] PREFIX: installs qvcam, qvcamsim, qvdisk and
# what they load under PREFIX: the programs in PREFIX/bin, the driver module,
# the service libraries and the USB bridge in PREFIX/lib/qv, man pages and
# bash completion under PREFIX/share. The tree may be moved as a whole later.
# Without --from, the release build is made first (scripts/build.sh release)
# and installed; with it, the build in BUILD_DIR is installed as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
from=""
if [ "${1:-}" = --from ]; then
    from=${2:?usage: install.sh [--from BUILD_DIR] PREFIX}
    shift 2
fi
prefix=${1:?usage: install.sh [--from BUILD_DIR] PREFIX}
if [ -z "$from" ]; then
    "$root/scripts/setup.sh"
    "$root/scripts/build.sh" release
    from=$root/build/release
fi
cmake --install "$from" --prefix "$prefix"
