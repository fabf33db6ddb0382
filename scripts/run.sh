#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs the camera tool. With
# no port given, the tool starts the camera simulator on its sample pictures.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
exec build/release/bin/qvcam "$@"
