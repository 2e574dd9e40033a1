// Runs the benchmarks with a private HOME (no log, no stray files), then
// prints every benchmark's figure against its baseline and its goal.
// Exit status 0 when every goal that ran was met, 1 otherwise.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_support.h"
#include "linuxUtils.h"
#include "test_env.h"

int main(int argc, char** argv) {
    lktest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    setenv("TZ", "UTC", 1);
    NativeUtils::initExtension();
    lkbench::installRedrawCounter();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return lkbench::printOutcomes() ? 0 : 1;
}
