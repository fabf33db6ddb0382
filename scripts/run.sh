#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the camera tool. With
# no arguments: the tool's own camera simulator (--simulator) lists its sample pictures,
# then every picture is downloaded into build/camera-pictures (JPEG files
# dated with their capture time) with thumbnails and a contact sheet beside
# them. With arguments, they go to qvcam as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
qvcam=build/release/bin/qvcam
if [ $# -gt 0 ]; then
    exec "$qvcam" "$@"
fi
out=build/camera-pictures
"$qvcam" --simulator list
"$qvcam" --simulator get --all -o "$out"
"$qvcam" --simulator thumbs --all -o "$out/thumbnails"
ls -l "$out"
