#include "CallbackTiming.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace CallbackTiming {

namespace {

int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Written at exit to the file that LK_CALLBACK_TIMING_FILE names (appended),
// or to standard error: "update_file_info calls=N total_ns=T max_ns=M".
struct Totals {
    int64_t calls = 0;
    int64_t totalNs = 0;
    int64_t maxNs = 0;

    ~Totals() {
        const char* name = getenv("LK_CALLBACK_TIMING_FILE");
        FILE* out = name != nullptr ? fopen(name, "ae") : nullptr;
        fprintf(out != nullptr ? out : stderr,
                "update_file_info calls=%lld total_ns=%lld max_ns=%lld\n",
                static_cast<long long>(calls), static_cast<long long>(totalNs),
                static_cast<long long>(maxNs));
        if (out != nullptr) fclose(out);
    }
};

Totals totals;

}  // namespace

CallbackTimer::CallbackTimer() : start_(nowNs()) {}

CallbackTimer::~CallbackTimer() {
    const int64_t took = nowNs() - start_;
    ++totals.calls;
    totals.totalNs += took;
    if (took > totals.maxNs) totals.maxNs = took;
}

}  // namespace CallbackTiming
