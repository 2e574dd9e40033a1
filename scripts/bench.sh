#!/bin/sh
# Configures the benchmark build (build-bench, Release) when needed, builds the
# suite and runs it. Every benchmark times its own baseline in the same run;
# the table at the end gives each figure against its baseline and its goal.
# Exit status: 0 when every goal that ran was met, 1 when one was not.
# Usage: scripts/bench.sh [Google Benchmark arguments, e.g. --benchmark_filter=B3]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"

sh "$top/scripts/install-deps.sh"

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^LK_BUILD_BENCHMARKS:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLK_BUILD_BENCHMARKS=ON
fi
cmake --build "$build" -j 2 --target lk_bench lk_bench_provider
status=0
"$build/bench/lk_bench" "$@" || status=$?
"$build/bench/lk_bench_provider" "$@" || status=$?
exit $status
