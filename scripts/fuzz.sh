#!/bin/sh
# Builds the libFuzzer targets with clang in build-fuzz and runs each for the
# given time, starting from its committed seeds (fuzz/corpus/<target>/) and
# growing a working corpus in build-fuzz/corpus/<target>/. Reports the
# executions per second and the corpus size of each; a crash, a leak, a hang
# (-timeout) or too much memory fails the run and leaves the input in
# build-fuzz/artifacts/<target>/. The build fails on a compiler warning.
# Usage: scripts/fuzz.sh [seconds per target, default 300] [target...]
# FUZZ_PARALLEL=2 runs two targets at a time (one per core).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

seconds=300
if [ $# -gt 0 ]; then
    seconds=$1
    shift
fi
targets=${*:-"http_reply server_event menu_items menu_action url_encode"}
parallel=${FUZZ_PARALLEL:-1}

if [ -z "${CC:-}" ] || [ -z "${CXX:-}" ]; then
    if command -v clang++-14 >/dev/null 2>&1; then
        CC=clang-14 CXX=clang++-14
    else
        CC=clang CXX=clang++
    fi
fi
export CC CXX

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

build="$top/build-fuzz"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DLK_BUILD_FUZZERS=ON \
    -DLK_WERROR=ON
cmake --build "$build" -j "$jobs" --target fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# Longest input of each target: large enough for a reply with a deep JSON
# body, small enough that every input is served in milliseconds.
max_len() {
    case "$1" in
        url_encode) echo 1024 ;;
        *) echo 4096 ;;
    esac
}

# Tokens that the inputs of each target are built from.
dict() {
    case "$1" in
        http_reply) echo "$top/fuzz/dict/http_reply.dict" ;;
        url_encode) ;;
        *) echo "$top/fuzz/dict/json.dict" ;;
    esac
}

run_one() {
    t=$1
    d=$(dict "$t")
    bin="$build/fuzz/${t}_fuzzer"
    work="$build/corpus/$t"
    artifacts="$build/artifacts/$t"
    log="$build/logs/$t.log"
    mkdir -p "$work" "$artifacts" "$build/logs"
    set +e
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
        -print_final_stats=1 -artifact_prefix="$artifacts/" ${d:+-dict="$d"} \
        "$work" "$top/fuzz/corpus/${t}_fuzzer" >"$log" 2>&1
    rc=$?
    set -e
    echo "$rc" >"$build/logs/$t.rc"
}

report_one() {
    t=$1
    log="$build/logs/$t.log"
    rc=$(cat "$build/logs/$t.rc")
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
    # The last status line: "corp: <units>/<size>" of the corpus in memory.
    corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -1 | sed 's/corp: //')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
    files=$(find "$build/corpus/$t" -type f | wc -l)
    outcome=ok
    [ "$rc" -eq 0 ] || outcome="FAILED (exit $rc, see $log)"
    printf '%-13s %8s execs %6s exec/s  corpus %-12s (%s new files)  cov %5s  rss %4s MB  %s\n' \
        "$t" "${execs:-?}" "${rate:-?}" "${corp:-?}" "$files" "${cov:-?}" "${rss:-?}" "$outcome"
    [ "$rc" -eq 0 ]
}

set -- $targets
while [ $# -gt 0 ]; do
    if [ "$parallel" -ge 2 ] && [ $# -ge 2 ]; then
        echo "fuzz: $1 and $2 for $seconds s"
        run_one "$1" &
        first=$!
        run_one "$2"
        wait "$first"
        shift 2
    else
        echo "fuzz: $1 for $seconds s"
        run_one "$1"
        shift
    fi
done

failed=0
echo "fuzz: $seconds s per target"
for t in $targets; do
    report_one "$t" || failed=1
done
exit "$failed"
