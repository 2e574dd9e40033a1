#!/bin/sh
# Installs what is missing, builds, and runs every test with ctest, then the
# sanitizer builds (scripts/sanitize.sh) and a short run of every fuzz target
# (scripts/fuzz.sh, a few seconds each). Every build fails on a compiler
# warning (LK_WERROR).
# Usage: scripts/test.sh [ctest arguments]
# With arguments (a selection such as -R HttpCon or -L faults), only the
# build and that ctest run: the sanitizer builds and the fuzz run come only
# without arguments.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

sh scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

build="$top/build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DLK_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"

# The same suite again under ASan/UBSan/LSan and ThreadSanitizer, then every
# fuzz target for a few seconds from its seeds: a crash, leak or hang fails.
[ $# -eq 0 ] || exit 0
sh scripts/sanitize.sh
FUZZ_PARALLEL=2 sh scripts/fuzz.sh 5
