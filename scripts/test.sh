#!/bin/sh
# Installs what is missing, builds, and runs every test with ctest, then the
# sanitizer builds (scripts/sanitize.sh).
# Usage: scripts/test.sh [extra ctest arguments]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

sh scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

build="$top/build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The same suite again under ASan/UBSan/LSan and ThreadSanitizer.
sh scripts/sanitize.sh
