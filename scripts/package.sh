#!/usr/bin/env bash
# package.sh [OUT_DIR]: builds the Debian packages qvdrivers and
# qvdrivers-dbgsym from debian/ as Debian does (dpkg-buildpackage -us -uc -b)
# and checks them with lintian, which must report no error and no warning.
# The packages, .buildinfo and .changes go to OUT_DIR (default build/package).
#
# The build runs in a copy of the tree (no build or version-control folders),
# so the tree itself stays clean. The copy's folder is the same on every run
# of one tree, so that the compiler cache knows its files again (Debian's
# flags name the folder); a lock keeps two runs of one tree apart.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/package}" && cd "${1:-$root/build/package}" && pwd)
work=${TMPDIR:-/tmp}/qvdrivers-deb-$(id -u)-$(printf '%s' "$root" | sha1sum | cut -c1-12)

exec 9> "$work.lock"
flock 9
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
rsync -a --exclude=/build --exclude=/.git --exclude='/obj-*' "$root/" "$work/qvdrivers/"
(cd "$work/qvdrivers" && dpkg-buildpackage -us -uc -b)
rm -f "$out"/qvdrivers*
cp "$work"/qvdrivers*.deb "$work"/qvdrivers*.buildinfo "$work"/qvdrivers*.changes "$out/"
lintian --fail-on=error,warning "$out"/qvdrivers_*.changes
ls "$out"/qvdrivers*.deb
