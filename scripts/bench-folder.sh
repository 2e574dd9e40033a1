#!/bin/sh
# The folder benchmark in the real file manager (headless, as root): builds
# build-perf (Release, the emblem callback timed, the fast stand-in client)
# and runs tests/e2e/bench_folder.py, which prints each run and a table of
# ratios against the goals. Not part of ctest: a full run takes about ten
# minutes. Any argument is passed on, e.g. --files 10000 --views grid --rounds 3.
# --callgrind counts the main thread's instructions under valgrind instead
# (tests/e2e/folder_callgrind.py; two runs per mode, about 3 to 10 minutes a
# run at 10,000 files).
# Usage: scripts/bench-folder.sh [--files N,N] [--views grid,list] [--rounds R] [--modes none,fast,silent,empty,emblem]
#        [--names plain|mixed] [--lang LANG] [--callgrind]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-perf"

sh "$top/scripts/install-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^LK_CALLBACK_TIMING:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLK_CALLBACK_TIMING=ON \
        -DLK_BUILD_BENCHMARKS=ON -DBUILD_TESTING=OFF
fi
cmake --build "$build" -j 2 --target larkspire-nautilus lk_fast_client lk_empty_provider
"$build/bench/lk_fast_client" --measure 20000
exec python3 "$top/tests/e2e/bench_folder.py" "$build/liblarkspire-nautilus.so" \
    "$build/bench/lk_fast_client" "$@"
