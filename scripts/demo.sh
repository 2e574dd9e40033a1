#!/bin/sh
# Installs what is missing, builds the module and installs it (with its
# emblems) into the file manager's extension directory.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

sh scripts/install-deps.sh

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
build="$top/build-release"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "$jobs"
$SUDO cmake --install "$build"
echo "demo: module installed; restart the file manager (nautilus -q) to load it"
