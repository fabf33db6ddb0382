#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Does nothing
# when they are all present already.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t packages < <(grep -v '^\s*#' scripts/packages.txt | grep -v '^\s*$')
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# 32-bit Windows tests need wine32, which needs the i386 architecture (about
# 30 s to add and install from Debian's registry); where it cannot be added
# the 32-bit build is made but not run.
updated=""
if ! dpkg --print-foreign-architectures | grep -qx i386 &&
    $sudo dpkg --add-architecture i386 2>/dev/null; then
    echo "added the i386 architecture for wine32"
    $sudo apt-get update -qq
    updated=1
fi
if dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' ||
        missing+=(wine32:i386)
fi

# The Windows builds cross-compile libjpeg-turbo from Debian's source package,
# which needs a deb-src entry for this machine's own suite.
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "adding the Debian source entry for $suite"
    $sudo tee /etc/apt/sources.list.d/qv-deb-src.sources > /dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -qq
    updated=1
fi

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
echo "installing: ${missing[*]}"
[ -n "$updated" ] || $sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
