#!/bin/sh
# The chaos soak for as long as you like, in each file manager in turn (as
# root: the file managers run in a private mount namespace), after the build
# of the test command. Prints each run's figures and keeps them in
# build/soak-HOST.json.
# Usage: sudo scripts/soak.sh [SECONDS] [nautilus|nemo|caja ...]
#   SECONDS   the storm's length in each (default 3600)
# LK_SOAK_SEED=N replays a storm (every failure prints its seed).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=${1:-3600}
[ $# -gt 0 ] && shift
[ $# -eq 0 ] && set -- nautilus nemo caja

sh scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
build="$top/build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"

status=0
for host in "$@"; do
    module="$build/liblarkspire-$host.so"
    if [ ! -f "$module" ]; then
        echo "soak: $module was not built (its development package is missing)" >&2
        status=1
        continue
    fi
    LK_E2E_HOST=$host python3 tests/e2e/soak.py "$module" \
        --shim "$build/tests/liblk_answers_shim.so" --seconds "$seconds" \
        --report "$build/soak-$host.json" || status=1
done
exit "$status"
