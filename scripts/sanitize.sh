#!/bin/sh
# Builds the suite twice more and runs it under the sanitizers:
#   build-asan: AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer,
#               every test except the e2e label (the module loaded into the
#               real file manager would need the file manager itself built
#               with ASan), then the chaos soaks (label soak), shorter, with
#               the ASan run-time preloaded into each file manager;
#   build-tsan: ThreadSanitizer, every C++ test (each test that talks to the
#               fake client has at least one peer thread; the workers, the
#               shutdown paths and the redraw hand-off are threaded), leaving
#               out e2e and the Python suites (larkspire_sim, icons), which
#               run no instrumented code.
# Any sanitizer report fails the run: every sanitizer halts on its first
# report and exits with its own code, which ctest counts as a failure.
# Usage: scripts/sanitize.sh [asan|tsan]... (default: both)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4

# ASan: stop at the first error; LSan at exit of every test process.
ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=23:detect_leaks=1"
ASAN_OPTIONS="$ASAN_OPTIONS:detect_stack_use_after_return=1:check_initialization_order=1"
ASAN_OPTIONS="$ASAN_OPTIONS:strict_init_order=1:detect_invalid_pointer_pairs=1"
LSAN_OPTIONS="exitcode=23"
# The build passes -fno-sanitize-recover=undefined as well: UB ends the test.
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=24"
export ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

run_asan() {
    build="$top/build-asan"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DLK_SANITIZE_ADDRESS=ON -DLK_SANITIZE_THREAD=OFF -DLK_WERROR=ON
    cmake --build "$build" -j "$jobs"
    # The leaks of the file manager's own extension library are listed, with
    # the reasons, in tests/lsan.supp. Naming its functions needs whole
    # allocation stacks: GLib has no frame pointers for the fast unwinder.
    supp="$top/tests/lsan.supp"
    ASAN_OPTIONS="$ASAN_OPTIONS:fast_unwind_on_malloc=0" \
    LSAN_OPTIONS="$LSAN_OPTIONS:suppressions=$supp" \
        ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE '^e2e$'
    # The chaos soaks, shorter, with this build of the module in the real
    # file managers: each gets the run-time preloaded and fails on a report
    # (their own leaks are not looked for; the tests above check ours).
    ctest --test-dir "$build" --output-on-failure -L '^soak$'
}

run_tsan() {
    build="$top/build-tsan"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
        -DLK_SANITIZE_THREAD=ON -DLK_SANITIZE_ADDRESS=OFF -DLK_WERROR=ON
    cmake --build "$build" -j "$jobs"
    # What TSan cannot judge (GLib's own locking, the broken-pipe handler's
    # log line) is listed, with the reasons, in tests/tsan.supp.
    supp="$top/tests/tsan.supp"
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp"
    export TSAN_OPTIONS
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE '^(e2e|larkspire_sim|icons)$'
}

[ $# -eq 0 ] && set -- asan tsan
for which in "$@"; do
    start=$(date +%s)
    case "$which" in
        asan) run_asan ;;
        tsan) run_tsan ;;
        *) echo "sanitize: unknown build '$which' (asan, tsan)" >&2; exit 2 ;;
    esac
    echo "sanitize: $which passed in $(($(date +%s) - start)) s"
done
